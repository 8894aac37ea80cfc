/*
 * Drives the command dispatcher through its handle entry point the way the shell would, and checks
 * each command's reply or error text. Each test builds a Request with a JSON body, raw bytes with
 * a Path header, or a streamed body. It passes the request to handle with a reply callback and
 * waits on that callback, because file commands answer from another thread. The fixture gives
 * every test its own scratch folder and its own data folder through XDG_DATA_HOME, and builds
 * Commands only after that variable is set. The tests cover name matching, startup_file, argument
 * and header errors, reply order, streamed writes, ranged reads and the recent list.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

#include "lib/commands.hpp"

namespace fs = std::filesystem;
using namespace quiverly;
using shell::Bytes;
using shell::Json;

namespace {

// What call saw: the dispatch result, the last reply if one came, and how many replies arrived, so
// tests can check for exactly one or none.
struct Outcome {
    shell::Dispatch dispatch;
    std::optional<shell::Reply> reply;
    int replies = 0;
};

// Runs a command and waits for its reply, which the file commands make on their own thread.
Outcome call(Commands& commands, shell::Request request)
{
    // Shared with the reply callback through a shared_ptr, so this state stays alive as long as
    // any copy of the callback does, even if one is still held after call returns.
    struct Seen {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<shell::Reply> reply;
        int replies = 0;
    };
    auto seen = std::make_shared<Seen>();
    Outcome out;
    out.dispatch = commands.handle(std::move(request), [seen](shell::Reply reply) {
        std::lock_guard lock(seen->mutex);
        ++seen->replies;
        seen->reply = std::move(reply);
        seen->done.notify_all();
    });
    std::unique_lock lock(seen->mutex);
    // Waits only for a Handled command; the tests expect Unknown ones never to call back, so
    // waiting on them would hang, and replies then stays 0.
    if (out.dispatch == shell::Dispatch::Handled)
        seen->done.wait(lock, [&] { return seen->replies > 0; });
    // Copied while the mutex is still held, so a reply arriving on another thread cannot change
    // the values halfway through.
    out.reply = seen->reply;
    out.replies = seen->replies;
    return out;
}

shell::Request json_request(std::string command, Json args)
{
    shell::Request request;
    request.command = std::move(command);
    request.body = std::move(args);
    return request;
}

// Leaves the Path header unset when path_header is empty, which the write_file table uses for the
// missing-header error.
shell::Request raw_request(std::string command, Bytes body, std::optional<std::string> path_header)
{
    shell::Request request;
    request.command = std::move(command);
    request.body = std::move(body);
    if (path_header)
        request.headers.set("Path", *path_header);
    return request;
}

// Percent-escapes one byte as %XX in upper-case hex, e.g. a space (0x20) gives c >> 4 = 2 and c &
// 15 = 0, so "%20".
std::string fmt_hex(unsigned char c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {'%', digits[c >> 4], digits[c & 15]};
}

// Gives the ErrorReply message, or "(no error)" when there was no reply or it was another kind, so
// a mismatch shows as a failed comparison and not a crash.
std::string error_of(const Outcome& out)
{
    const auto* error = out.reply ? std::get_if<shell::ErrorReply>(&*out.reply) : nullptr;
    return error ? error->message : "(no error)";
}

// The data folder the commands keep things in (the recent documents) is a test's own for as
// long as it lives, never the user's.
class PrivateDataFolder {
public:
    // Remembers any existing XDG_DATA_HOME so the destructor can put it back, then points the
    // variable at a fresh folder; mkdtemp replaces the XXXXXX in the pattern in place.
    PrivateDataFolder()
    {
        if (const char* before = std::getenv("XDG_DATA_HOME"))
            m_before = before;
        std::string pattern = (fs::temp_directory_path() / "quiverly-data-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
        ::setenv("XDG_DATA_HOME", m_path.c_str(), 1);
    }
    // Restores or removes the variable first, then deletes the folder; remove_all takes an
    // error_code so a failed delete cannot throw out of a destructor.
    ~PrivateDataFolder()
    {
        if (m_before)
            ::setenv("XDG_DATA_HOME", m_before->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    // A copy would restore the variable and delete the same folder a second time.
    PrivateDataFolder(const PrivateDataFolder&) = delete;
    PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    std::optional<std::string> m_before;
    fs::path m_path;
};

class CommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quiverly-cmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    // Declared before commands, and members are built in declaration order, so XDG_DATA_HOME
    // already names the private folder when Commands is constructed.
    PrivateDataFolder data;
    // An argv-style list: program name, a flag, then two PDF names, the first with an upper-case
    // extension.
    Commands commands{{"quiverly", "--flag", "Form.PDF", "other.pdf"}};
};

TEST_F(CommandsTest, NamesMatchByteForByte)
{
    // The real command in other cases or with a trailing space, an empty name, and a name that
    // isn't a command here must all come back Unknown with no reply.
    for (const char* name : {"Read_File", "read_file ", "READ_FILE", "", "update_status"}) {
        auto out = call(commands, json_request(name, Json::object()));
        EXPECT_EQ(out.dispatch, shell::Dispatch::Unknown) << name;
        EXPECT_EQ(out.replies, 0) << name;
    }
}

TEST_F(CommandsTest, StartupFileGivesTheSameFirstPdfEveryTime)
{
    // Asked twice to show that answering once does not use up the start-up file.
    for (int i = 0; i < 2; ++i) {
        auto out = call(commands, json_request("startup_file", Json::object()));
        ASSERT_EQ(out.replies, 1);
        EXPECT_EQ(std::get<shell::JsonReply>(*out.reply).value, "Form.PDF");
    }
    // No argument names a PDF here, so the answer is JSON null.
    Commands none({"quiverly", "notes.txt"});
    EXPECT_EQ(std::get<shell::JsonReply>(*call(none, json_request("startup_file", Json::object())).reply).value, nullptr);
    // A name that can't reach the page exactly is not answered at all (start-up says why).
    Commands not_text({"quiverly", std::string("caf\xe9.pdf")});
    EXPECT_EQ(std::get<shell::JsonReply>(*call(not_text, json_request("startup_file", Json::object())).reply).value, nullptr);
}

TEST_F(CommandsTest, ReadFileRepliesRawBytesOrThePathedError)
{
    // The length-taking string constructor keeps the NUL that a plain literal would cut short.
    std::ofstream(dir / "a.bin", std::ios::binary) << std::string("\0\1\2", 3);
    auto out = call(commands, json_request("read_file", {{"path", (dir / "a.bin").string()}}));
    EXPECT_EQ(std::get<shell::BytesReply>(*out.reply).bytes, (Bytes{0, 1, 2}));

    std::string missing = (dir / "missing.pdf").string();
    // The error is the path exactly as sent, then the system message and the errno number.
    EXPECT_EQ(error_of(call(commands, json_request("read_file", {{"path", missing}}))), missing + ": No such file or directory (os error 2)");
}

TEST_F(CommandsTest, ArgumentErrorsNameTheArgumentAndTheCommand)
{
    // Every argument error names the argument, then the command, then the reason.
    EXPECT_EQ(error_of(call(commands, json_request("read_file", Json::object()))), "invalid args `path` for command `read_file`: missing required key path");
    EXPECT_EQ(error_of(call(commands, json_request("read_file", {{"path", 5}}))),
        "invalid args `path` for command `read_file`: invalid type: number, expected a string");
    EXPECT_EQ(error_of(call(commands, json_request("match_font", {{"family", "Arial"}, {"bold", "yes"}, {"italic", false}}))),
        "invalid args `bold` for command `match_font`: invalid type: string, expected a boolean");
}

// One row of the write_file table: a label for test output, the Path header or none, whether to
// swap the raw body for JSON, and the expected error.
struct HeaderCase {
    const char* what;
    std::optional<std::string> header;
    bool json_body;
    std::string error;
};

// Lets gtest show a row by its label instead of dumping its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class WriteFileChecks : public CommandsTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(WriteFileChecks, FailInOrder)
{
    const HeaderCase& c = GetParam();
    // The body is raw by default; json_body replaces it afterwards, so the header stays as given.
    shell::Request request = raw_request("write_file", Bytes{1, 2}, c.header);
    if (c.json_body)
        request.body = Json{{"x", 1}};
    EXPECT_EQ(error_of(call(commands, std::move(request))), c.error);
}

// The rows show which error wins when several apply: a missing header beats a JSON body, and so
// does a bad header byte. The UTF-8 checks run on the percent-decoded path, where index 5 is the
// first byte after "/tmp/".
INSTANTIATE_TEST_SUITE_P(Table, WriteFileChecks,
    testing::Values(HeaderCase{"no header even with a good body", std::nullopt, false, "missing path header"},
        HeaderCase{"no header and a JSON body", std::nullopt, true, "missing path header"},
        HeaderCase{"a control character", std::string("/tmp/a\x01.pdf"), false, "failed to convert header to a str"},
        HeaderCase{"a raw non-ASCII byte", std::string("/tmp/\xC3\xA9.pdf"), true, "failed to convert header to a str"},
        HeaderCase{"DEL", std::string("/tmp/\x7F"), false, "failed to convert header to a str"},
        HeaderCase{"invalid UTF-8 once decoded", std::string("/tmp/%C3%28.pdf"), true, "invalid utf-8 sequence of 1 bytes from index 5"},
        HeaderCase{"a cut-off sequence once decoded", std::string("/tmp/%E2%82"), false, "incomplete utf-8 byte sequence from index 5"},
        HeaderCase{"a JSON body", std::string("/tmp/x.pdf"), true, "expected raw body"}));

TEST_F(CommandsTest, WriteFileDecodesThePathAndWritesExactlyThere)
{
    // The name holds a space, '#', '%' and a non-ASCII letter, all of which must survive the
    // escape and decode round trip.
    fs::path target = dir / "a b #1 100% é.pdf";
    std::string encoded;
    // Escapes every byte except letters, digits and -_.!~*'(), so '/' becomes %2F and '%' becomes
    // %25, and the command must decode all of them.
    for (unsigned char c : target.string()) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
            encoded.push_back(static_cast<char>(c));
        else
            encoded += fmt_hex(c);
    }
    auto out = call(commands, raw_request("write_file", Bytes{'%', 'P', 'D', 'F'}, encoded));
    ASSERT_EQ(out.replies, 1);
    // A successful write answers JSON null.
    EXPECT_EQ(std::get<shell::JsonReply>(*out.reply).value, nullptr);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF");
}

TEST_F(CommandsTest, WriteFileKeepsAPercentThatIsNotAnEscape)
{
    // '%zz' is not followed by two hex digits, so the decoder must keep it as three literal
    // characters.
    std::string header = (dir / "100%zz.pdf").string();
    ASSERT_EQ(call(commands, raw_request("write_file", Bytes{1}, header)).replies, 1);
    EXPECT_TRUE(fs::exists(dir / "100%zz.pdf"));
}

TEST_F(CommandsTest, TabsAreAllowedInTheHeader)
{
    // Unlike 0x01 and DEL in the table, a tab is accepted and stays in the file name.
    std::string header = (dir / "tab\there.pdf").string();
    auto out = call(commands, raw_request("write_file", Bytes{1}, header));
    EXPECT_EQ(std::get<shell::JsonReply>(*out.reply).value, nullptr);
    EXPECT_TRUE(fs::exists(dir / "tab\there.pdf"));
}

TEST_F(CommandsTest, FileRepliesComeInTheOrderOfTheCalls)
{
    // Reads and writes run off the window's thread; a read after a write still sees it.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<shell::Reply> replies;
    auto collect = [&](shell::Reply reply) {
        std::lock_guard lock(mutex);
        replies.push_back(std::move(reply));
        done.notify_all();
    };
    std::string path = (dir / "order.pdf").string();
    // Twenty write-then-read pairs go to one path, each write being 1000 bytes of the round
    // number, and handle is called back to back without waiting.
    for (std::uint8_t round = 1; round <= 20; ++round) {
        commands.handle(raw_request("write_file", Bytes(1000, round), path), collect);
        commands.handle(json_request("read_file", {{"path", path}}), collect);
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return replies.size() == 40; });
    for (std::uint8_t round = 1; round <= 20; ++round) {
        // Replies are checked by position: index 2*(round-1) is that round's write and the next
        // index is its read, e.g. round 3 uses 4 and 5, and that read must hold round 3's bytes.
        EXPECT_EQ(std::get<shell::JsonReply>(replies[2 * (round - 1)]).value, nullptr);
        EXPECT_EQ(std::get<shell::BytesReply>(replies[2 * (round - 1) + 1]).bytes, Bytes(1000, round));
    }
}

TEST_F(CommandsTest, WriteFileWritesABodyAsItArrives)
{
    fs::path target = dir / "streamed.pdf";
    {
        std::ofstream(target, std::ios::binary) << "old";
    }
    // The span points into bytes owned by a shared_ptr that the chunk also holds, so the storage
    // outlives this lambda.
    auto chunk = [](Bytes bytes) {
        auto owned = std::make_shared<Bytes>(std::move(bytes));
        return shell::BodyChunk(owned, std::span<const std::uint8_t>(*owned));
    };
    // Sends write_file with a streamed body fed from a second thread; whole picks whether the
    // stream ends cleanly or fails.
    auto send = [&](bool whole) {
        auto stream = std::make_shared<shell::BodyStream>();
        shell::Request request = raw_request("write_file", {}, target.string());
        request.body = stream;
        // The shell goes on pushing while the command already writes.
        std::thread shell([stream, whole, &chunk] {
            for (std::uint8_t i = 0; i < 50; ++i)
                stream->push(chunk(Bytes(10000, i)));
            if (whole)
                stream->end();
            else
                stream->fail("could not read the request: the page went away");
        });
        Outcome out = call(commands, std::move(request));
        // Joined before returning, since the thread holds a reference to chunk.
        shell.join();
        return out;
    };

    // On a failed stream the command reports the stream's own message, the old contents stay, and
    // the folder still has one entry, so no partial or temporary file is left.
    EXPECT_EQ(error_of(send(false)), "could not read the request: the page went away");
    std::ifstream kept(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    Outcome out = send(true);
    ASSERT_EQ(out.replies, 1);
    EXPECT_EQ(std::get<shell::JsonReply>(*out.reply).value, nullptr);
    std::ifstream in(target, std::ios::binary);
    Bytes written(std::istreambuf_iterator<char>(in), {});
    // 50 chunks of 10000 bytes is 500000, and chunk i is filled with i, so the byte at each
    // multiple of 10000 equals that offset divided by 10000.
    ASSERT_EQ(written.size(), 500000u);
    for (std::size_t i = 0; i < written.size(); i += 10000)
        ASSERT_EQ(written[i], i / 10000);
}

}  // namespace

namespace {

TEST_F(CommandsTest, OpenFileThenReadRangeGivesThePieceAsked)
{
    // "%PDF-1.7 " is 9 bytes, so offset 9 and length 4 give "body"; the whole text is 19 bytes,
    // the size open_file must report.
    std::ofstream(dir / "doc.pdf", std::ios::binary) << "%PDF-1.7 body %%EOF";
    std::string path = (dir / "doc.pdf").string();
    auto opened = call(commands, json_request("open_file", {{"path", path}}));
    const Json& answer = std::get<shell::JsonReply>(*opened.reply).value;
    EXPECT_EQ(answer["size"], 19);
    // read_range must send back the handle open_file gave, together with the path.
    Json id = answer["opened"];
    auto piece = call(commands, json_request("read_range", {{"path", path}, {"opened", id}, {"offset", 9}, {"length", 4}}));
    EXPECT_EQ(std::get<shell::BytesReply>(*piece.reply).bytes, (Bytes{'b', 'o', 'd', 'y'}));
    // The page's numbers arrive as JSON numbers; only whole, non-negative ones are ranges.
    for (Json bad : {Json(-1), Json(1.5), Json("9"), Json(nullptr)}) {
        // bad.dump() puts the value's own JSON text into the expected message.
        EXPECT_EQ(error_of(call(commands, json_request("read_range", {{"path", path}, {"opened", id}, {"offset", bad}, {"length", 4}}))),
            "invalid args `offset` for command `read_range`: invalid value: " + bad.dump() + ", expected a whole number of at least 0");
    }
    // With offset valid, the missing length is the argument reported.
    EXPECT_EQ(error_of(call(commands, json_request("read_range", {{"path", path}, {"opened", id}, {"offset", 0}}))),
        "invalid args `length` for command `read_range`: missing required key length");
}

}  // namespace

namespace {

// Opening a document through the host puts it on the recent list, which recent_list answers.
TEST(CommandsRecent, OpenedDocumentsAreListedNewestFirst)
{
    PrivateDataFolder data;
    fs::path dir = data.path();
    // dir is the data folder itself, so the PDFs sit next to the quiverly subfolder where the list
    // is kept.
    Commands commands{{"quiverly"}};
    std::ofstream(dir / "a.pdf", std::ios::binary) << "%PDF-1.7 a";
    std::ofstream(dir / "b.pdf", std::ios::binary) << "%PDF-1.7 b";
    for (const char* name : {"a.pdf", "b.pdf", "never-there.pdf"})
        call(commands, json_request("open_file", {{"path", (dir / name).string()}}));
    auto listed = call(commands, json_request("recent_list", Json::object()));
    const Json& list = std::get<shell::JsonReply>(*listed.reply).value;
    // A file that failed to open is not recorded.
    ASSERT_EQ(list.size(), 2u);
    // b.pdf was opened last, so it comes first.
    EXPECT_EQ(list[0]["name"], "b.pdf");
    EXPECT_EQ(list[1]["path"], (dir / "a.pdf").string());
    EXPECT_EQ(list[1]["missing"], false);
    // The list is saved as recent.json in a quiverly folder under XDG_DATA_HOME.
    EXPECT_TRUE(fs::exists(dir / "quiverly" / "recent.json"));
}

}  // namespace
