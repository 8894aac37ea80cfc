/*
 * Tests of quiverly::files reading and writing against real files in a fresh temporary folder. The
 * TempDir fixture makes that folder with mkdtemp before each test and removes it afterwards. Its
 * helpers read a file back, put text into one, and list the folder's names sorted, which shows
 * that no temporary or backup file was left behind. Failures are injected by replacing the write,
 * fsync or open member of the WriteOps that default_write_ops returns. Refusals that root would
 * not see run through as_ordinary_user. Each error is compared as a whole string: the path as
 * given, ": ", then the message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../ordinary_user.hpp"
#include "documents/files.hpp"

namespace fs = std::filesystem;
using quiverly::files::Bytes;

namespace {

class TempDir : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quiverly-files-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the buffer itself, so the mutable pattern becomes the
        // folder's path; a failed ASSERT here stops the test before it uses an empty dir.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    static Bytes contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // The iterator reads raw bytes, NULs included; a missing file gives an empty Bytes,
        // because the stream is simply in a failed state.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Only direct children are listed, and they are sorted so that comparisons don't depend on the
    // order of directory entries.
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

using quiverly::test_support::as_ordinary_user;

// Folds the result into one string, so a single EXPECT_EQ checks both that a write succeeded and
// the exact error text.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "written" : result.error(); }

using ReadFile = TempDir;

TEST_F(ReadFile, OnlyRegularFilesUpToTheLimitAreRead)
{
    // Each of these froze, aborted or ran away with the app: a FIFO blocks the open, a sparse
    // file claims more than the machine holds, a device reads without end.
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    // The link leads to a character device; the expected "not a regular file" shows that the link
    // is followed and the type of its target is what gets checked.
    fs::create_symlink("/dev/zero", dir / "zero.pdf");
    fs::create_directory(dir / "folder.pdf");
    {
        std::ofstream(dir / "huge.pdf").put('x');
        // 3 << 30 is 3 GiB, above the 2 GiB limit; resize_file extends the file without writing
        // data, so it stays sparse.
        fs::resize_file(dir / "huge.pdf", (std::uintmax_t{3} << 30));
    }
    struct Case {
        const char* name;
        std::string error;
    } cases[] = {
        {"pipe.pdf", ": not a regular file"},
        {"zero.pdf", ": not a regular file"},
        {"folder.pdf", ": Is a directory (os error 21)"},
        {"huge.pdf", ": too large to open (the limit is 2 GiB)"},
    };
    for (const auto& c : cases) {
        std::string path = (dir / c.name).string();
        auto result = quiverly::files::read_file(path);
        // A success becomes "(read)", so a file that should have been refused shows up as a
        // mismatch instead of a call to error() on a value.
        EXPECT_EQ(result ? std::string("(read)") : result.error(), path + c.error);
    }
}

TEST_F(ReadFile, APathWithANulCharacterIsRefused)
{
    put(dir / "a.pdf", "x");
    // The two-byte string adds a NUL and then 'x'; the expected message shows the NUL escaped as
    // the two characters \0.
    std::string path = (dir / "a.pdf").string() + std::string("\0x", 2);
    EXPECT_EQ(quiverly::files::read_file(path).error(), (dir / "a.pdf").string() + "\\0x: a path can't contain a NUL character");
}

TEST_F(ReadFile, ReturnsEveryByteAndZeroBytesForAnEmptyFile)
{
    put(dir / "empty", "");
    // An empty file reads as success with zero bytes, not as an error.
    EXPECT_EQ(quiverly::files::read_file((dir / "empty").string()), Bytes{});
    Bytes all;
    // Every byte value from 0 to 255 is checked, so any translation or stop at a special byte
    // would fail.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    std::ofstream(dir / "all", std::ios::binary).write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    EXPECT_EQ(quiverly::files::read_file((dir / "all").string()), all);
}

TEST_F(ReadFile, ErrorsStartWithThePathAsGiven)
{
    std::string missing = (dir / "nope.pdf").string();
    EXPECT_EQ(quiverly::files::read_file(missing).error(), missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(quiverly::files::read_file(dir.string()).error(), dir.string() + ": Is a directory (os error 21)");
}

// Root may read any file, so the refusal is seen as an ordinary user: "nobody" in a child
// process when the tests run as root.
TEST_F(ReadFile, AFileTheUserMayNotReadIsRefusedWithTheSystemMessage)
{
    ::chmod(dir.c_str(), 0755);
    fs::path locked = dir / "locked.pdf";
    put(locked, "%PDF-1.7");
    ::chmod(locked.c_str(), 0600);
    // Run as root, the file stays 0600 and owned by root, so the child running as nobody can't
    // read it; run as anyone else, mode 0000 refuses even the owner. The folder's 0755 lets the
    // user reach the file itself.
    if (::geteuid() != 0)
        ::chmod(locked.c_str(), 0000);
    std::string path = locked.string();
    EXPECT_EQ(as_ordinary_user([&] {
        auto bytes = quiverly::files::read_file(path);
        return bytes ? std::string("(read)") : bytes.error();
    }),
        path + ": Permission denied (os error 13)");
    EXPECT_EQ(as_ordinary_user([&] {
        // open_for_reading must refuse with the same text as read_file.
        auto file = quiverly::files::open_for_reading(path);
        return file ? std::string("(opened)") : file.error();
    }),
        path + ": Permission denied (os error 13)");
}

using WriteFile = TempDir;

TEST_F(WriteFile, ReplacesALargerFileWithExactlyTheNewBytesAndKeepsItsMode)
{
    fs::path target = dir / "doc.pdf";
    // 10000 bytes are replaced by 3, so any stale tail would show; the mode and the lone name
    // check that the mode was carried over and that no temporary file is left.
    put(target, std::string(10000, 'x'));
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{1, 2, 3}));
    EXPECT_EQ(contents(target), (Bytes{1, 2, 3}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"doc.pdf"});
}

TEST_F(WriteFile, CreatesANewFileWithTheUsualPermissions)
{
    fs::path target = dir / "new.pdf";
    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{}));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // The umask can only be read by setting it, so it is set to 022 and then put back; with a mask
    // of 022 the expected mode is 0666 & ~022 = 0644.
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
    // The static counter alternates across calls: calls 0, 2, 4 write at most 4 bytes and calls 1,
    // 3 fail with ENOSPC. For 100 bytes, the first call writes 4 and the second fails.
    ops.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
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
    // begin and end of a string literal include its closing NUL; the - 1 drops it.
    EXPECT_EQ(contents(target), Bytes(std::begin("old contents"), std::end("old contents") - 1));
    EXPECT_EQ(names(), std::vector<std::string>{"keep.pdf"});
}

TEST_F(WriteFile, InterruptedWritesAreRetried)
{
    quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
    // interrupt starts true and flips on each call, so every odd call fails with EINTR and every
    // even one writes at most 3 bytes. The 10 bytes take 4 short writes and 4 interruptions, so
    // both retrying and continuing after a short write are needed.
    ops.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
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
    // Every fsync fails with EIO; the save must report this and leave the old content in place.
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
    // The missing parent gives ENOENT, and names() shows that nothing was created on the way.
    EXPECT_EQ(quiverly::files::write_file(target, Bytes{1}).error(), target + ": No such file or directory (os error 2)");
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
    // The path stays a link and its target gets the bytes, so the save resolves the link instead
    // of putting a file in its place.
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(contents(dir / "real.pdf"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(WriteFile, AReadOnlyFileIsRefusedAndKept)
{
    // The folder is opened to everyone, so the refusal can only come from the file's own mode.
    fs::permissions(dir, fs::perms::all);
    fs::path target = dir / "locked.pdf";
    put(target, "old");
    ::chmod(target.c_str(), 0444);
    // As root the file is handed to nobody, so its owner also meets the 0444 mode; as another
    // user, the mode alone refuses the owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(as_ordinary_user([&] { return outcome(quiverly::files::write_file(target.string(), Bytes{1})); }),
        target.string() + ": Permission denied (os error 13)");
    EXPECT_EQ(contents(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(names(), std::vector<std::string>{"locked.pdf"});
}

TEST_F(WriteFile, LongNamesSave)
{
    // 255 bytes is the most a name may have; a temporary name made by adding to it can't be.
    for (std::size_t length : {248u, 255u}) {
        // length - 4 'n's plus ".pdf" gives names of 248 and 255 bytes; the second write replaces
        // an existing file, which is the case that needs a temporary name or a path around one.
        fs::path target = dir / (std::string(length - 4, 'n') + ".pdf");
        ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{1})) << length;
        ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{2, 2})) << length;
        EXPECT_EQ(contents(target), (Bytes{2, 2}));
    }
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(WriteFile, HardLinksKeepSharingTheFile)
{
    put(dir / "a.pdf", "old");
    fs::create_hard_link(dir / "a.pdf", dir / "b.pdf");
    ASSERT_TRUE(quiverly::files::write_file((dir / "a.pdf").string(), Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(contents(dir / "b.pdf"), (Bytes{'n', 'e', 'w'}));
    // A link count of 2 and the new bytes seen through b.pdf show that the same inode was written;
    // renaming a new file over a.pdf would have split the two names.
    EXPECT_EQ(fs::hard_link_count(dir / "a.pdf"), 2u);
}

TEST_F(WriteFile, AFileOfAnotherOwnerKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another owner";
    fs::path target = dir / "theirs.pdf";
    put(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    // Run as root, but the file keeps owner and group 65534 after the save.
    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{'n', 'e', 'w'}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(contents(target), (Bytes{'n', 'e', 'w'}));
}

TEST_F(WriteFile, AWritableFileInAFolderThatTakesNoNewFilesIsWrittenInPlace)
{
    fs::path folder = dir / "shared";
    fs::create_directory(folder);
    fs::path target = folder / "form.pdf";
    put(target, "old contents");
    // As root the file goes to nobody and the outer folder is opened, so the child can reach the
    // file and write it but, after the 0555 below, can't create anything beside it.
    if (::geteuid() == 0) {
        fs::permissions(dir, fs::perms::all);
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    ::chmod(folder.c_str(), 0555);
    // The old content waits in the cache folder while the file is written.
    fs::path cache = dir / "cache";
    fs::create_directory(cache);
    fs::permissions(cache, fs::perms::all);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    EXPECT_EQ(as_ordinary_user([&] { return outcome(quiverly::files::write_file(target.string(), Bytes{'n', 'e', 'w'})); }), "written");
    ::unsetenv("XDG_CACHE_HOME");
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(contents(target), (Bytes{'n', 'e', 'w'}));
    // The quiverly folder inside the cache exists but is empty: the copy of the old content is
    // removed once the write succeeds.
    EXPECT_TRUE(fs::is_empty(cache / "quiverly"));
}

// Writes to the file named `g_failing_target` fail with ENOSPC once `g_bytes_before_failure`
// bytes have gone to it, `g_failures` times (then they succeed again); other files write as usual.
std::string g_failing_target;
// Globals, because WriteOps.write is given a plain function here, which can't capture state.
std::size_t g_bytes_before_failure = 0;
int g_failures = 0;

ssize_t write_failing_on_target(int fd, const void* data, std::size_t size)
{
    // /proc/self/fd/N resolves the descriptor to the file's path; readlink doesn't end the text
    // with a NUL, so its length n is used.
    char link[64], resolved[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, resolved, sizeof resolved - 1);
    if (n > 0 && std::string(resolved, static_cast<std::size_t>(n)) == g_failing_target && g_failures > 0) {
        if (g_bytes_before_failure == 0) {
            --g_failures;
            errno = ENOSPC;
            return -1;
        }
        // With a budget of 1000 and 8000 bytes to write, the first call is cut to 1000 and spends
        // the budget; every later call then fails and uses up one failure. With one failure,
        // restoring the old content succeeds; with 1000, the restore fails too and the copy stays.
        size = std::min(size, g_bytes_before_failure);
        g_bytes_before_failure -= size;
    }
    return ::write(fd, data, size);
}

// Files written in place (here: a file with two hard links) must never be left half-written:
// a failure after the old content was overwritten gives it back, and where even that fails a
// copy of it stays and the error names it.
TEST_F(WriteFile, AnInPlaceWriteThatFailsHalfWayLeavesTheOldContentOrNamesItsCopy)
{
    struct Case {
        int failures;
        bool copy_kept;
    };
    for (Case c : {Case{1, false}, Case{1000, true}}) {
        fs::path target = dir / "a.pdf";
        // Drops the hard link left by the previous case, which would otherwise make
        // create_hard_link fail.
        fs::remove(dir / "b.pdf");
        put(target, std::string(5000, 'o'));
        ::chmod(target.c_str(), 0644);
        fs::create_hard_link(target, dir / "b.pdf");
        g_failing_target = target.string();
        g_bytes_before_failure = 1000;
        g_failures = c.failures;
        quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
        ops.write = write_failing_on_target;
        auto result = quiverly::files::write_file(target.string(), Bytes(8000, 'n'), ops);
        ASSERT_FALSE(result);
        std::string error = target.string() + ": No space left on device (os error 28)";
        std::vector<std::string> left = names();
        if (!c.copy_kept) {
            EXPECT_EQ(result.error(), error);
            EXPECT_EQ(contents(dir / "b.pdf"), Bytes(5000, 'o'));
            EXPECT_EQ(left, (std::vector<std::string>{"a.pdf", "b.pdf"}));
            continue;
        }
        ASSERT_EQ(left.size(), 3u);
        // Sorted, "a.pdf" < "a.pdf.quiverly-backup-…" < "b.pdf", so the copy is always the second
        // name.
        ASSERT_TRUE(left[1].starts_with("a.pdf.quiverly-backup-")) << left[1];
        fs::path copy = dir / left[1];
        EXPECT_EQ(result.error(), error + "; its previous content is kept in " + copy.string());
        EXPECT_EQ(contents(copy), Bytes(5000, 'o'));
        struct stat kept {};
        ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 0777, 0644u) << "the copy left for the user has the file's own mode";
        // Removed so that the final check sees only the two linked names.
        fs::remove(copy);
    }
    // Turns the injected failures off for the write below; it runs with the default ops, but the
    // globals are shared with later tests.
    g_failures = 0;
    // And a write that succeeds leaves no copy behind.
    ASSERT_TRUE(quiverly::files::write_file((dir / "a.pdf").string(), Bytes(3, 'x')));
    EXPECT_EQ(contents(dir / "b.pdf"), Bytes(3, 'x'));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

// A private file shared with one more user through its access control list: a save must not
// leave it readable by its group, nor drop its other attributes.
TEST_F(WriteFile, ASaveKeepsTheFilesAccessControlListAndExtendedAttributes)
{
    fs::path target = dir / "private.pdf";
    put(target, "old contents");
    ::chmod(target.c_str(), 0600);
    auto run = [](const std::string& command) {
        std::string output;
        // pclose is the deleter, so the pipe is closed on every path out of the lambda; stderr is
        // merged in, so a successful setfacl gives "" and a failing one shows its message.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
            output.append(buffer, n);
        return output;
    };
    const std::string quoted = "'" + target.string() + "'";
    // Gives nobody read access and the owning group none, which a save with default permissions
    // would not keep.
    ASSERT_EQ(run("setfacl -m u:nobody:r--,g::--- " + quoted), "");
    // 7 is the length of "scanner" without a NUL, which the getxattr below must return again.
    ASSERT_EQ(::setxattr(target.c_str(), "user.origin", "scanner", 7, 0), 0) << std::strerror(errno);
    const std::string acl = run("getfacl -cp " + quoted);
    ASSERT_NE(acl.find("user:nobody:r--"), std::string::npos) << acl;
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    ASSERT_TRUE(quiverly::files::write_file(target.string(), Bytes{1, 2, 3}));
    EXPECT_EQ(contents(target), (Bytes{1, 2, 3}));
    // The ACL text and the mode bits must both match the state before the save.
    EXPECT_EQ(run("getfacl -cp " + quoted), acl);
    char origin[32] = {};
    EXPECT_EQ(::getxattr(target.c_str(), "user.origin", origin, sizeof origin), 7);
    EXPECT_STREQ(origin, "scanner");
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(names(), std::vector<std::string>{"private.pdf"});
}

TEST_F(WriteFile, TheOldContentOfAFileInAFolderThatTakesNoNewFilesWaitsInTheCacheFolder)
{
    fs::path folder = dir / "shared";
    fs::create_directory(folder);
    fs::path cache = dir / "cache";
    fs::create_directory(cache);
    fs::permissions(cache, fs::perms::all);
    fs::path target = folder / "form.pdf";
    put(target, "old contents");
    if (::geteuid() == 0) {
        fs::permissions(dir, fs::perms::all);
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    ::chmod(folder.c_str(), 0555);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // The failure settings are made inside the lambda, so they hold wherever as_ordinary_user runs
    // it.
    std::string outcome_text = as_ordinary_user([&] {
        g_failing_target = target.string();
        g_bytes_before_failure = 4;
        // A budget of 4 bytes and 1000 failures: the in-place write fails after 4 bytes and
        // restoring the old content fails too, so the copy in the cache must stay.
        g_failures = 1000;
        quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
        ops.write = write_failing_on_target;
        return outcome(quiverly::files::write_file(target.string(), Bytes(20, 'n'), ops));
    });
    ::unsetenv("XDG_CACHE_HOME");
    ::chmod(folder.c_str(), 0755);
    // The copy lives in the cache folder's quiverly subfolder under the file's name with
    // ".quiverly-backup-" and a suffix, because the file's own folder takes no new files.
    std::string prefix = target.string() + ": No space left on device (os error 28); its previous content is kept in " + (cache / "quiverly").string() + "/form.pdf.quiverly-backup-";
    ASSERT_TRUE(outcome_text.starts_with(prefix)) << outcome_text;
    // " kept in " is 9 characters; the text after it is the copy's path, which must hold the old
    // content.
    EXPECT_EQ(contents(outcome_text.substr(outcome_text.find(" kept in ") + 9)), Bytes(std::begin("old contents"), std::end("old contents") - 1));
    struct stat info {};
    ASSERT_EQ(::stat((cache / "quiverly").c_str(), &info), 0);
    // The cache subfolder is created private to its owner, mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WriteFile, TheKernelDecidesWhichLinksAreFollowed)
{
    // A link planted under the name the app will save to, pointing at someone's file: with
    // fs.protected_symlinks the kernel refuses to follow it, and the save must not go around
    // that. Here the kernel's refusal is stood in for through the system-call seam.
    put(dir / "victim.pdf", "theirs");
    fs::create_symlink(dir / "victim.pdf", dir / "x-signed.pdf");
    quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
    // Every open of a path ending in x-signed.pdf fails with EACCES, as the kernel would refuse
    // it; the save must report that and must not reach the target some other way.
    ops.open = [](const char* path, int flags, mode_t mode) -> int {
        if (std::string_view(path).ends_with("x-signed.pdf")) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    std::string link = (dir / "x-signed.pdf").string();
    EXPECT_EQ(outcome(quiverly::files::write_file(link, Bytes{'m', 'i', 'n', 'e'}, ops)), link + ": Permission denied (os error 13)");
    EXPECT_EQ(contents(dir / "victim.pdf"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    // The link is left as it was, and so is the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "x-signed.pdf"));
}

TEST_F(WriteFile, ALinkPlantedInAStickyFolderIsNotFollowedWhereTheKernelProtectsLinks)
{
    // If the setting can't be read the value stays 0 and the test is skipped.
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protected_symlinks = 0;
    setting >> protected_symlinks;
    if (protected_symlinks != 1 || ::geteuid() != 0)
        GTEST_SKIP() << "needs fs.protected_symlinks = 1 and root";
    fs::path sticky = dir / "tmp";
    fs::create_directory(sticky);
    ::chmod(sticky.c_str(), 01777);
    put(dir / "victim.pdf", "theirs");
    fs::create_symlink(dir / "victim.pdf", sticky / "x-signed.pdf");
    // The link is owned by nobody in a sticky, world-writable folder that root owns; with
    // protected_symlinks = 1 the kernel refuses to let root follow a link there that neither root
    // nor the folder's owner owns.
    ASSERT_EQ(::lchown((sticky / "x-signed.pdf").c_str(), 65534, 65534), 0);
    std::string link = (sticky / "x-signed.pdf").string();
    EXPECT_EQ(outcome(quiverly::files::write_file(link, Bytes{'m', 'i', 'n', 'e'})), link + ": Permission denied (os error 13)");
    EXPECT_EQ(contents(dir / "victim.pdf"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
}

TEST_F(WriteFile, ALinkToNothingGetsItsTargetMade)
{
    // A link to a file that doesn't exist yet: the save creates made.pdf and keeps link.pdf as a
    // link.
    fs::create_symlink(dir / "made.pdf", dir / "link.pdf");
    ASSERT_TRUE(quiverly::files::write_file((dir / "link.pdf").string(), Bytes{7}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(contents(dir / "made.pdf"), Bytes{7});
}

TEST_F(WriteFile, OnlyRegularFilesAreWritten)
{
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    std::string pipe = (dir / "pipe.pdf").string();
    EXPECT_EQ(outcome(quiverly::files::write_file(pipe, Bytes{1})), pipe + ": not a regular file");
    // With a reader at the other end the open succeeds; what it opened is still refused.
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(outcome(quiverly::files::write_file(pipe, Bytes{1})), pipe + ": not a regular file");
    ::close(reader);
    // A device is refused the same way as a FIFO.
    EXPECT_EQ(outcome(quiverly::files::write_file("/dev/null", Bytes{1})), "/dev/null: not a regular file");
}

TEST_F(WriteFile, ANewFileThatFailsLeavesNothing)
{
    quiverly::files::WriteOps ops = quiverly::files::default_write_ops();
    // Every write fails, so the freshly created file must be removed again.
    ops.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    std::string target = (dir / "new.pdf").string();
    EXPECT_EQ(outcome(quiverly::files::write_file(target, Bytes(10, 1), ops)), target + ": No space left on device (os error 28)");
    EXPECT_TRUE(names().empty());
    std::string with_nul = (dir / "a.pdf").string() + std::string("\0x", 2);
    // A path with a NUL is refused as well, and nothing is created.
    EXPECT_FALSE(quiverly::files::write_file(with_nul, Bytes{1}));
    EXPECT_TRUE(names().empty());
}

}  // namespace
