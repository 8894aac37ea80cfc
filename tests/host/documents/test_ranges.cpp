/*
 * Tests OpenedFiles, which opens a document to get an id and a size and then serves byte ranges
 * asked for by path plus that id. Before each test the fixture writes a 100,000-byte patterned
 * file into a fresh temporary folder, and after the test it removes the folder. A read is refused
 * unless the path and id pair came from an earlier open that is still held. The tests cover exact
 * reads, refused ranges, unknown pairs, files changed or removed after opening, files that are not
 * regular, and eviction once the capacity is passed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "documents/ranges.hpp"

namespace fs = std::filesystem;
using namespace quiverly::files;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills n bytes with (i*7 + i/251) mod 256. Byte 1 is 7, and byte 251 is (1757 + 1) & 0xff = 222.
// The i/251 term stops the bytes repeating every 256, so a read taken from a shifted offset
// compares unequal.
Bytes pattern(std::size_t n)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
    return out;
}

void write_bytes(const fs::path& path, const Bytes& bytes)
{
    // Truncates any earlier contents, so writing again over an existing regular file leaves
    // exactly these bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class RangesTest : public testing::Test {
protected:
    // mkdtemp creates the folder and replaces the XXXXXX in place, which is why the string's
    // writable buffer is passed. A null result stops the test before any file is written.
    void SetUp() override
    {
        std::string pattern_dir = (fs::temp_directory_path() / "quiverly-ranges-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern_dir.data()), nullptr);
        dir = pattern_dir;
        doc = (dir / "letter.pdf").string();
        contents = pattern(100'000);
        write_bytes(doc, contents);
    }
    void TearDown() override { fs::remove_all(dir); }

    // On failure the expectation records the error and a default OpenedFile is returned, so later
    // reads in the test fail visibly instead of crashing.
    OpenedFile open_doc()
    {
        auto opened = files.open(doc);
        EXPECT_TRUE(opened) << opened.error();
        return opened.value_or(OpenedFile{});
    }

    fs::path dir;
    std::string doc;
    Bytes contents;
    // One object serves all of a test's calls, so the ids it hands out and its eviction state
    // carry over from one open to the next.
    OpenedFiles files;
};

TEST_F(RangesTest, ReadsExactlyTheBytesAskedForAnywhereInTheFile)
{
    OpenedFile opened = open_doc();
    EXPECT_EQ(opened.size, contents.size());
    struct Range {
        std::uint64_t offset, length;
    };
    // Covers the first byte, the whole file, a middle block, the last byte, and empty reads at
    // both ends. The empty read at offset 100,000 is accepted because it ends exactly at the file
    // size.
    for (Range r : {Range{0, 1}, Range{0, 100'000}, Range{12'345, 4096}, Range{99'999, 1}, Range{100'000, 0}, Range{0, 0}}) {
        auto bytes = files.read(doc, opened.id, r.offset, r.length);
        ASSERT_TRUE(bytes) << r.offset << "+" << r.length << ": " << bytes.error();
        // Iterator arithmetic takes a signed difference, hence the casts. The expected slice comes
        // straight from the bytes written in SetUp.
        EXPECT_EQ(*bytes, Bytes(contents.begin() + static_cast<long>(r.offset), contents.begin() + static_cast<long>(r.offset + r.length)))
            << r.offset << "+" << r.length;
    }
}

TEST_F(RangesTest, RangesOutsideTheFileOrTooLongAreRefused)
{
    OpenedFile opened = open_doc();
    struct Case {
        std::uint64_t offset, length;
        const char* error;
    };
    // 99,999 + 2 runs one byte past the end. Offset 100,001 is refused even with length zero,
    // unlike offset 100,000 above. The third case is matched only by substring because its end
    // offset wraps.
    for (Case c : {Case{99'999, 2, "bytes 99999 to 100001 lie beyond the end of the file (100000 bytes)"},
             Case{100'001, 0, "bytes 100001 to 100001 lie beyond the end of the file (100000 bytes)"},
             // Would wrap around in 64 bits if added carelessly.
             Case{~std::uint64_t{0} - 5, 10, "lie beyond the end of the file"},
             Case{0, max_range_length + 1, "is longer than the 32 MiB one read may take"}}) {
        // Every refusal must begin with the full path and a colon and then carry the case's text.
        auto bytes = files.read(doc, opened.id, c.offset, c.length);
        ASSERT_FALSE(bytes) << c.offset;
        EXPECT_TRUE(bytes.error().starts_with(doc + ": ")) << bytes.error();
        EXPECT_NE(bytes.error().find(c.error), std::string::npos) << bytes.error();
    }
}

TEST_F(RangesTest, AReadQuotesAFileThatWasOpenedUnderThatName)
{
    OpenedFile opened = open_doc();
    std::string other = (dir / "other.pdf").string();
    write_bytes(other, contents);
    // Each pair is wrong in one way: a different file under the right id, the right file under the
    // next id, or id zero.
    for (auto [path, id] : {std::pair{other, opened.id}, std::pair{doc, opened.id + 1}, std::pair{doc, std::uint64_t{0}}}) {
        auto bytes = files.read(path, id, 0, 10);
        ASSERT_FALSE(bytes);
        // The message is the same whatever made the pair unknown, and it names the path exactly as
        // given to read.
        EXPECT_EQ(bytes.error(), path + ": this file isn't open. Reopen it to keep working.");
    }
}

// Each change leaves the document unreadable from then on; the tab keeps what it has.
TEST_F(RangesTest, AFileChangedAfterOpeningIsRefusedUntilOpenedAgain)
{
    struct Change {
        const char* what;
        void (*apply)(const std::string& path, const Bytes& contents);
    };
    // Each lambda changes the file after it has been opened and read once. The in-place rewrites
    // open with in|out so the size stays at 100,000 bytes and only one byte differs.
    const Change changes[] = {
        {"replaced by a new file of the same size",
            [](const std::string& path, const Bytes& contents) {
                write_bytes(path + ".new", contents);
                fs::rename(path + ".new", path);
            }},
        {"truncated", [](const std::string& path, const Bytes&) { fs::resize_file(path, 50'000); }},
        {"appended to",
            [](const std::string& path, const Bytes&) {
                std::ofstream(path, std::ios::binary | std::ios::app) << "%%EOF\n";
            }},
        {"rewritten in place, same size",
            [](const std::string& path, const Bytes& contents) {
                Bytes changed = contents;
                changed[10] ^= 0xff;
                std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                out.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
                out.close();
                // Some file systems keep whole seconds: make the time differ for sure.
                struct timeval times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
                ::utimes(path.c_str(), times);
            }},
        {"rewritten in place, same size, its modification time put back (cp -p, rsync --inplace -t)",
            [](const std::string& path, const Bytes& contents) {
                struct stat before {};
                ASSERT_EQ(::stat(path.c_str(), &before), 0);
                Bytes changed = contents;
                changed[20] ^= 0xff;
                std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                out.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
                out.close();
                // Puts back both timestamps from before the write, so size and modification time
                // match what open saw. The refusal below shows that detection doesn't rest on
                // those two alone.
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }},
        {"replaced by a FIFO",
            [](const std::string& path, const Bytes&) {
                // The name is removed first because mkfifo fails when the name already exists.
                fs::remove(path);
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Removing first matters after the FIFO case, since opening a FIFO for writing would wait
        // for a reader.
        fs::remove(doc);
        write_bytes(doc, contents);
        OpenedFile opened = open_doc();
        // The fresh open reads fine, so the refusal that follows comes from the change alone.
        ASSERT_TRUE(files.read(doc, opened.id, 0, 10));
        change.apply(doc, contents);
        // Offset 40,000 still lies inside even the 50,000-byte truncated file, so the error there
        // is about the change and not the range. The message names the file by its last component
        // only.
        for (std::uint64_t offset : {0, 40'000}) {
            auto bytes = files.read(doc, opened.id, offset, 10);
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error(), "letter.pdf changed on disk since it was opened. Reopen it to keep working.");
        }
        // Skipped for the FIFO, which open refuses as not a regular file.
        if (fs::is_regular_file(doc)) {
            OpenedFile again = open_doc();
            // Reopening the changed file gives a new id, and reads under that id work again.
            EXPECT_NE(again.id, opened.id);
            EXPECT_TRUE(files.read(doc, again.id, 0, 10));
        }
    }
}

TEST_F(RangesTest, FileThatIsGoneReadsAsTheSystemSaysAndOpeningTwiceGivesOneId)
{
    OpenedFile opened = open_doc();
    // Opening an unchanged file a second time returns the id it already has.
    EXPECT_EQ(open_doc().id, opened.id);
    fs::remove(doc);
    auto bytes = files.read(doc, opened.id, 0, 10);
    ASSERT_FALSE(bytes);
    // The system's error text follows the path, and the errno is appended as "(os error N)".
    EXPECT_EQ(bytes.error(), doc + ": No such file or directory (os error 2)");
}

TEST_F(RangesTest, OnlyRegularFilesOpen)
{
    std::string fifo = (dir / "pipe.pdf").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither waits on the pipe nor reads a device without end.
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        // Each path gets the same type message, prefixed by that path.
        auto opened = files.open(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), path + ": not a regular file");
    }
    auto folder = files.open(dir.string());
    ASSERT_FALSE(folder);
    // A directory fails with the system's own error rather than the regular-file message, as does
    // a name that doesn't exist.
    EXPECT_EQ(folder.error(), dir.string() + ": Is a directory (os error 21)");
    auto missing = files.open((dir / "missing.pdf").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir / "missing.pdf").string() + ": No such file or directory (os error 2)");
}

TEST_F(RangesTest, TheOldestOpenedFilesAreForgottenPastTheCapacity)
{
    // Opened first, the document is the oldest entry once capacity more files have been opened.
    OpenedFile first = open_doc();
    // Each change makes a new identity and so a new entry.
    for (std::size_t i = 0; i < OpenedFiles::capacity; ++i) {
        // Each name is distinct, so each open adds an entry.
        std::string path = (dir / ("f" + std::to_string(i))).string();
        write_bytes(path, Bytes{1});
        ASSERT_TRUE(files.open(path));
    }
    // Capacity newer entries push out the first one, and a read under its id now fails.
    EXPECT_FALSE(files.read(doc, first.id, 0, 1));
}

}  // namespace
