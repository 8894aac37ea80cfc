// The signing commands as the page calls them: an identity opened by path and password, held
// in the host under a token, used by one signing and let go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <condition_variable>
#include <mutex>

#include "lib/commands.hpp"
#include "lib/signing_commands.hpp"
#include "signing/prepared.hpp"
#include "test_identities.hpp"

namespace quiverly {
namespace {

using namespace ::testing;
using namespace quiverly::signing::test_support;

// Builds a request whose body is already-parsed JSON and whose headers are empty, the form in
// which every JSON command here is sent.
shell::Request json_request(std::string command, shell::Json args)
{
    return shell::Request{std::move(command), std::move(args), {}};
}

// sign_pdf takes the PDF bytes as its body and gets the identity token and the output path as
// headers, not as JSON fields.
shell::Request sign_request(const std::string& token, const std::filesystem::path& path, std::vector<std::uint8_t> bytes)
{
    shell::Request request{"sign_pdf", shell::Bytes(std::move(bytes)), {}};
    request.headers.set("identity", token);
    request.headers.set("path", path.string());
    return request;
}

// An empty result means the reply was not an ErrorReply, so the tests compare against "" to assert
// success.
std::string error_of(const shell::Reply& reply)
{
    const auto* error = std::get_if<shell::ErrorReply>(&reply);
    return error != nullptr ? error->message : "";
}

// Each test gets a fresh temporary folder and a fresh SigningCommands, so held() starts at zero.
struct SigningCommandsTest : Test {
    TempDir dir;
    SigningCommands commands;
    // The space in the file name matters: error messages quote the bare file name, and the openssl
    // commands below must quote the path.
    std::filesystem::path p12 = dir.path / "work id.p12";

    // Writes a PKCS#12 made from the default identity spec, protected by the password the tests
    // open it with.
    void SetUp() override { write_bytes(p12, make_identity({}, "correct horse")); }

    // Returns the token from open_identity, or "" when the reply is not JSON; several tests treat
    // "" as the sign that the open was refused.
    std::string open(const std::string& password)
    {
        auto request = json_request("open_identity", {{"path", p12.string()}, {"password", password}});
        auto reply = commands.run(request);
        const auto* json = std::get_if<shell::JsonReply>(&reply);
        if (json == nullptr)
            return "";
        // Checking the name here means every successful open also confirms that the certificate's
        // common name comes back in the reply.
        EXPECT_EQ(json->value["name"], "Test Signer");
        return json->value["token"].get<std::string>();
    }
};

TEST_F(SigningCommandsTest, SignsOnceAndLetsTheIdentityGo)
{
    std::string token = open("correct horse");
    ASSERT_FALSE(token.empty());
    // An opened identity counts as held until it signs, is closed or its page goes away.
    EXPECT_EQ(commands.held(), 1u);
    auto out = dir.path / "contract-signed.pdf";
    auto request = sign_request(token, out, prepared_pdf());
    // One successful signature releases the identity, so held drops from one to zero.
    ASSERT_EQ(error_of(commands.run(request)), "");
    EXPECT_EQ(commands.held(), 0u);
    auto written = read_bytes(out);
    std::string text(written.begin(), written.end());
    // The placeholder must be gone from the written file and the /ByteRange filled in, starting at
    // offset 0.
    EXPECT_THAT(text, Not(HasSubstr(std::string(signing::byte_range_placeholder))));
    EXPECT_THAT(text, HasSubstr("/ByteRange [0 "));

    // The same token signs no second file: the next save asks for the password again.
    auto again = sign_request(token, dir.path / "second.pdf", prepared_pdf());
    EXPECT_EQ(error_of(commands.run(again)), "The certificate is no longer open; choose it again to sign.");
    // A refused signing creates nothing at the requested path.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "second.pdf"));
}

TEST_F(SigningCommandsTest, MeasuresTheSignatureItWillMakeAndKeepsTheIdentity)
{
    std::string token = open("correct horse");
    // signature_size reports how many bytes the signature will take, and leaves the identity open.
    auto measure = json_request("signature_size", {{"token", token}});
    auto reply = commands.run(measure);
    const auto* json = std::get_if<shell::JsonReply>(&reply);
    ASSERT_NE(json, nullptr) << error_of(reply);
    // bytes is the measured size; below, prepared_pdf gets bytes - 16 and bytes + 16 as the room
    // it leaves for the signature.
    std::size_t bytes = json->value["bytes"].get<std::size_t>();
    EXPECT_GT(bytes, 500u);
    EXPECT_EQ(commands.held(), 1u);

    // A hole a little smaller than measured is refused; one a little larger takes it.
    auto small = sign_request(token, dir.path / "small.pdf", prepared_pdf(bytes - 16));
    EXPECT_THAT(error_of(commands.run(small)), HasSubstr("doesn't fit the room prepared for it"));
    // The refused signing above also released its token, so the next try needs a fresh open.
    std::string again = open("correct horse");
    auto fits = sign_request(again, dir.path / "fits.pdf", prepared_pdf(bytes + 16));
    EXPECT_EQ(error_of(commands.run(fits)), "");

    // The first token was let go by the refused signing, so measuring with it now fails too.
    auto gone = json_request("signature_size", {{"token", token}});
    EXPECT_EQ(error_of(commands.run(gone)), "The certificate is no longer open; choose it again to sign.");
}

TEST_F(SigningCommandsTest, AFailedSigningWritesNothingAndStillLetsGo)
{
    std::string token = open("correct horse");
    auto out = dir.path / "out.pdf";
    // Putting content at the output path first shows that a failed signing leaves an existing file
    // untouched.
    write_bytes(out, {'o', 'l', 'd'});
    auto unprepared = prepared_pdf();
    std::string text(unprepared.begin(), unprepared.end());
    // "/Contents <" is exactly 11 characters, so this swaps that opening for "/Contents (",
    // turning the hex hole into a literal string; the file then has no place prepared for the
    // signature.
    text.replace(text.find("/Contents <"), 11, "/Contents (");
    auto request = sign_request(token, out, {text.begin(), text.end()});
    EXPECT_EQ(error_of(commands.run(request)), "The file to sign has no place prepared for the signature.");
    EXPECT_EQ(read_bytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // A failed signing still releases the identity.
    EXPECT_EQ(commands.held(), 0u);
}

TEST_F(SigningCommandsTest, WrongPasswordIsToldAndWipedFromTheRequest)
{
    auto request = json_request("open_identity", {{"path", p12.string()}, {"password", "tr0ub4dor"}});
    EXPECT_EQ(error_of(commands.run(request)), "That password doesn't open work id.p12.");
    // The command blanks the password inside the request object it was handed, even when the
    // password is wrong.
    EXPECT_EQ(std::get<shell::Json>(request.body).dump().find("tr0ub4dor"), std::string::npos);
    EXPECT_EQ(commands.held(), 0u);

    // The right password is wiped from its request as well, after the open succeeds.
    auto right = json_request("open_identity", {{"path", p12.string()}, {"password", "correct horse"}});
    ASSERT_EQ(error_of(commands.run(right)), "");
    EXPECT_EQ(std::get<shell::Json>(right.body).dump().find("correct horse"), std::string::npos);
}

TEST_F(SigningCommandsTest, CloseLetsGoAndBadFilesAreNamed)
{
    std::string token = open("correct horse");
    auto close = json_request("close_identity", {{"token", token}});
    EXPECT_EQ(error_of(commands.run(close)), "");
    EXPECT_EQ(commands.held(), 0u);

    struct Case {
        std::filesystem::path path;
        const char* message;
    };
    // The file is one byte past max_identity_file_size, so it is refused as too large without
    // being parsed as a certificate.
    write_bytes(dir.path / "big.pfx", std::vector<std::uint8_t>(signing::max_identity_file_size + 1));
    // Messages are matched by prefix because the read failure adds a reason after "Couldn't read
    // missing.p12: "; a folder can't be read as a file either.
    const Case cases[] = {
        {dir.path / "missing.p12", "Couldn't read missing.p12: "},
        {dir.path / "big.pfx", "big.pfx is too large to be a certificate file."},
        {dir.path, "Couldn't read "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto request = json_request("open_identity", {{"path", c.path.string()}, {"password", "x"}});
        EXPECT_THAT(error_of(commands.run(request)), StartsWith(c.message));
    }
}

// A PKCS#12 file re-exported by the openssl command with `extra` options (iteration counts).
std::filesystem::path reexported(const TempDir& dir, const std::filesystem::path& p12, const std::string& name, const std::string& extra)
{
    // The identity is first written out as unencrypted PEM (-nodes) to all.pem, which each call
    // overwrites. It is then exported again with the same password and the extra options.
    std::filesystem::path out = dir.path / name;
    std::string pem = (dir.path / "all.pem").string();
    // Paths are single-quoted because the source file name contains a space.
    auto exported = run_command(fmt::format("openssl pkcs12 -in '{}' -passin pass:'correct horse' -nodes -out '{}' && openssl pkcs12 -export -in '{}' "
                                            "-passout pass:'correct horse' {} -out '{}'",
        p12.string(), pem, pem, extra, out.string()));
    // A failed export shows openssl's output in the test log; the path is returned either way.
    EXPECT_EQ(exported.status, 0) << exported.output;
    return out;
}

// Each count no issuer writes, wherever the file asks for it, is refused before any key is
// derived from the password: the right password or a wrong one gets the same sentence.
TEST_F(SigningCommandsTest, AnUnreasonableIterationCountIsRefusedBeforeAnyDerivation)
{
    const std::string sentence = "This certificate file asks for an unreasonable amount of work to open; it may be damaged.";
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"everything.p12", "-iter 2000000 -maciter"},
        {"contents.p12", "-iter 2000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = reexported(dir, p12, c.name, c.options);
        // Both passwords get the same sentence, which shows the count is refused before the
        // password is ever tried.
        for (const char* password : {"correct horse", "wrong"}) {
            auto request = json_request("open_identity", {{"path", path.string()}, {"password", password}});
            EXPECT_EQ(error_of(commands.run(request)), sentence);
        }
    }
    // None of the refused files leaves an identity held.
    EXPECT_EQ(commands.held(), 0u);
    // A million is still opened.
    auto million = reexported(dir, p12, "million.p12", "-iter 1000000 -maciter");
    auto request = json_request("open_identity", {{"path", million.string()}, {"password", "correct horse"}});
    EXPECT_EQ(error_of(commands.run(request)), "");
}

// Replies of the command table, in the order they arrive.
struct Replies {
    // Guards replies, which the callbacks append to from whatever thread runs the command.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, shell::Reply>> replies;

    // The callback captures this, so a Replies must outlive every command it was handed to; the
    // test declares it outside the table's scope.
    shell::ReplyFn to(std::string name)
    {
        return [this, name](shell::Reply reply) {
            std::lock_guard lock(mutex);
            replies.emplace_back(name, std::move(reply));
            arrived.notify_all();
        };
    }
    std::vector<std::string> wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Waits at most two minutes and then returns the names that did arrive, so a missing reply
        // fails the comparison instead of hanging the test.
        arrived.wait_for(lock, std::chrono::minutes(2), [&] { return replies.size() >= count; });
        std::vector<std::string> names;
        for (const auto& [name, reply] : replies)
            names.push_back(name);
        return names;
    }
};

TEST_F(SigningCommandsTest, FileCommandsDoNotWaitBehindAnIdentityBeingOpened)
{
    // A million iterations make this open slow enough that the file read sent after it has time to
    // answer first.
    auto slow = reexported(dir, p12, "slow.p12", "-iter 1000000 -maciter");
    // Only four bytes are written; the read merely has to succeed.
    write_bytes(dir.path / "doc.pdf", {'%', 'P', 'D', 'F'});
    Replies replies;
    {
        // This is the whole command table, not SigningCommands alone, so dispatch across command
        // groups is what gets tested.
        Commands table({"quiverly"});
        shell::Request open{"open_identity", shell::Json{{"path", slow.string()}, {"password", "correct horse"}}, {}};
        // Handled means the command was accepted; its reply arrives later through the callback.
        ASSERT_EQ(table.handle(std::move(open), replies.to("open_identity")), shell::Dispatch::Handled);
        shell::Request read{"read_file", shell::Json{{"path", (dir.path / "doc.pdf").string()}}, {}};
        ASSERT_EQ(table.handle(std::move(read), replies.to("read_file")), shell::Dispatch::Handled);
        // read_file answers first although it was sent second, so the slow open doesn't block it.
        EXPECT_EQ(replies.wait_for(2), (std::vector<std::string>{"read_file", "open_identity"}));
    }
    // Given the order checked above, the second reply is the open's, and it must have succeeded.
    EXPECT_EQ(error_of(replies.replies.at(1).second), "");
}

TEST_F(SigningCommandsTest, ACancelledOpenKeepsNothingAndAPageThatGoesLetsItsIdentitiesGo)
{
    // A cancel may arrive before the open it names; the two are matched by the request id "r1".
    auto cancel = json_request("cancel_identity_open", {{"request", "r1"}});
    EXPECT_EQ(error_of(commands.run(cancel)), "");
    auto cancelled = json_request("open_identity", {{"path", p12.string()}, {"password", "correct horse"}, {"request", "r1"}});
    EXPECT_EQ(error_of(commands.run(cancelled)), "The certificate was not opened: cancelled.");
    EXPECT_EQ(commands.held(), 0u);
    // The first open with that id used up the cancel, so a second open with the same id goes
    // through.
    auto again = json_request("open_identity", {{"path", p12.string()}, {"password", "correct horse"}, {"request", "r1"}});
    EXPECT_EQ(error_of(commands.run(again)), "") << "a cancel applies to one open";

    // Identities stranded by a page that reloaded or crashed no longer count against the cap.
    for (int i = 0; i < 15; ++i)
        ASSERT_NE(open("correct horse"), "");
    // One open from above plus fifteen in the loop make sixteen held. The next open is refused, so
    // sixteen is the cap.
    EXPECT_EQ(commands.held(), 16u);
    EXPECT_EQ(open("correct horse"), "");
    // page_unloaded releases every held identity, which frees room under the cap again.
    commands.page_unloaded();
    EXPECT_EQ(commands.held(), 0u);
    EXPECT_NE(open("correct horse"), "");
}

// The body of open_identity as the shell hands it over: unparsed, in memory wiped when freed.
TEST_F(SigningCommandsTest, OpensFromTheBodyTheShellKeptUnparsed)
{
    std::string text = fmt::format(R"({{"path": {}, "password": "correct \u0068orse"}})", shell::Json(p12.string()).dump());
    // The body stays as raw bytes in SecretBytes, and open_identity parses it itself.
    auto body = std::make_shared<shell::SecretBytes>(text.begin(), text.end());
    shell::Request request{"open_identity", std::shared_ptr<const shell::SecretBytes>(body), {}};
    EXPECT_EQ(error_of(commands.run(request)), "");
    EXPECT_EQ(commands.held(), 1u);
    // Each body is refused as invalid args: a password that is an object, text after the object,
    // an array instead of an object, and a repeated path key.
    for (const char* bad : {R"({"path": "x", "password": {"a": 1}})", R"({"path": "x"} trailing)", R"(["x"])", R"({"path": "x", "path": "y", "password": ""})"}) {
        auto junk = std::make_shared<shell::SecretBytes>(bad, bad + std::strlen(bad));
        shell::Request refused{"open_identity", std::shared_ptr<const shell::SecretBytes>(junk), {}};
        EXPECT_THAT(error_of(commands.run(refused)), StartsWith("invalid args for command `open_identity`")) << bad;
    }
}

}  // namespace
}  // namespace quiverly
