/*
 * Tests read_file and write_file directly on a scratch folder. read_file must return every byte,
 * or an error that begins with the path as given. write_file must replace the target whole, keep
 * an existing file's mode, write through symlinks, and on each failure shown leave the old file
 * and no extra directory entry. Failures are injected by replacing the write or fsync member of a
 * WriteOps copied from default_write_ops. The sorted names listing is how tests show no temporary
 * file stayed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/files.hpp"

namespace fs = std::filesystem;
using quiverly::files::Bytes;

namespace {

class TempDir : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quiverly-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    static Bytes contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Sorted so the comparison does not depend on the order the directory returns entries.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

using ReadFile = TempDir;

TEST_F(ReadFile, ReturnsEveryByteAndZeroBytesForAnEmptyFile)
{
    put(dir / "empty", "");
    // An empty file gives an empty, successful result, not an error.
    EXPECT_EQ(quiverly::files::read_file((dir / "empty").string()), Bytes{});
    Bytes all;
    // All 256 byte values, so any dropped or translated byte would show.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    std::ofstream(dir / "all", std::ios::binary).write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    EXPECT_EQ(quiverly::files::read_file((dir / "all").string()), all);
}

TEST_F(ReadFile, ErrorsStartWithThePathAsGiven)
{
    std::string missing = (dir / "nope.pdf").string();
    EXPECT_EQ(quiverly::files::read_file(missing).error(), missing + ": No such file or directory (os error 2)");
    // Reading a directory fails with the EISDIR text.
    EXPECT_EQ(quiverly::files::read_file(dir.string()).error(), dir.string() + ": Is a directory (os error 21)");
}

using WriteFile = TempDir;

TEST_F(WriteFile, ReplacesALargerFileWithExactlyTheNewBytesAndKeepsItsMode)
{
    fs::path target = dir / "doc.pdf";
    // The old file is 10000 bytes and the new one is 3, so any leftover old bytes would show as a
    // longer file.
    put(target, std::string(10000, 'x'));
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{1, 2, 3}));
    EXPECT_EQ(contents(target), (Bytes{1, 2, 3}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Only doc.pdf remains, so no temporary file is left beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"doc.pdf"});
}

TEST_F(WriteFile, CreatesANewFileWithTheUsualPermissions)
{
    fs::path target = dir / "new.pdf";
    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{}));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // umask can only be read by setting it, so this sets 022, gets the old mask back and restores
    // it; with a mask of 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat info {};
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(WriteFile, AFailureMidWriteLeavesTheOldFileAndNoTemporaryFile)
{
    fs::path target = dir / "keep.pdf";
    put(target, "old contents");
    // The disk fills up after the first few bytes.
    quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
    ops.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
        // The counter is static, so it persists across calls: call 0 writes up to 4 bytes and call
        // 1 fails with ENOSPC, so write_file stops after 4 of its 100 bytes.
        static int calls = 0;
        if (calls++ % 2 == 1) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size < 4 ? size : 4);
    };
    auto result = quiverly::files::write_file(target.string(), Bytes(100, 9), ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), target.string() + ": No space left on device (os error 28)");
    // The range stops one short of std::end to drop the literal's trailing NUL.
    EXPECT_EQ(contents(target), Bytes(std::begin("old contents"), std::end("old contents") - 1));
    EXPECT_EQ(names(), std::vector<std::string>{"keep.pdf"});
}

TEST_F(WriteFile, InterruptedWritesAreRetried)
{
    quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
    ops.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
        // Starts true and flips before use, so calls alternate: an EINTR failure, then a write of
        // up to 3 bytes; 10 bytes take four real writes (3, 3, 3, 1), each after an interrupt.
        static bool interrupt = true;
        interrupt = !interrupt;
        if (!interrupt) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size < 3 ? size : 3);
    };
    fs::path target = dir / "slow.pdf";
    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes(10, 5), ops));
    EXPECT_EQ(contents(target), Bytes(10, 5));
}

TEST_F(WriteFile, AFailedFlushLeavesTheOldFile)
{
    fs::path target = dir / "flush.pdf";
    put(target, "old");
    quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
    // Every fsync fails with EIO after all bytes have been written.
    ops.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(quiverly::files::write_file(target.string(), Bytes{1}, ops).error(), target.string() + ": Input/output error (os error 5)");
    EXPECT_EQ(contents(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(names(), std::vector<std::string>{"flush.pdf"});
}

TEST_F(WriteFile, AMissingFolderFailsAndCreatesNothing)
{
    std::string target = (dir / "missing" / "x.pdf").string();
    EXPECT_EQ(quiverly::files::write_file(target, Bytes{1}).error(), target + ": No such file or directory (os error 2)");
    // Nothing is created in dir, not even the missing folder.
    EXPECT_TRUE(names().empty());
}

TEST_F(WriteFile, AFolderAsTargetFails)
{
    fs::create_directory(dir / "sub");
    std::string target = (dir / "sub").string();
    EXPECT_EQ(quiverly::files::write_file(target, Bytes{1}).error(), target + ": Is a directory (os error 21)");
}

TEST_F(WriteFile, WritingThroughALinkReplacesItsTarget)
{
    put(dir / "real.pdf", "old");
    fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
    ASSERT_TRUE(quiverly::files::write_file((dir / "link.pdf").string(), Bytes{'n', 'e', 'w'}));
    // The link itself stays a link, and only the file it names gets the new bytes.
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(contents(dir / "real.pdf"), (Bytes{'n', 'e', 'w'}));
}

}  // namespace
