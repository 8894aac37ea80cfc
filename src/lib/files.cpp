#include "lib/files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quiverly::files {

namespace {

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now, reporting the error a deferred write may only show here.
    int close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

std::string path_error(std::string_view path, int code) { return fmt::format("{}: {}", path, os_error_text(code)); }

std::string too_large(std::string_view path) { return fmt::format("{}: too large to open (the limit is {} GiB)", path, max_file_size >> 30); }

// The system takes a path up to its first NUL: "a.pdf\0x" would name a.pdf.
std::optional<std::string> refuse_nul(std::string_view path)
{
    if (path.find('\0') == std::string_view::npos)
        return std::nullopt;
    std::string shown;
    for (char c : path)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return fmt::format("{}: a path can't contain a NUL character", shown);
}

std::string folder_of(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The umask can only be read by setting it, which races with files that other threads
// create meanwhile; so it is read once, before main() and any thread. /proc/self/status
// gives it without changing it.
mode_t read_umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

const mode_t process_umask = read_umask();

}  // namespace

std::string os_error_text(int code)
{
    std::string message = std::strerror(code);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' || message.back() == '\t'))
        message.pop_back();
    return fmt::format("{} (os error {})", message, code);
}

std::expected<Bytes, std::string> read_file(const std::string& path)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::unexpected(file.error());
    const int fd = file->fd();
    const struct stat& info = file->info();

    Bytes bytes;
    try {
        // One byte more than the file claims, to notice a file that grows while it is read.
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    } catch (const std::bad_alloc&) {
        return std::unexpected(path_error(path, ENOMEM));
    }
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > max_file_size)
                return std::unexpected(too_large(path));
            try {
                bytes.resize(std::min<std::size_t>(bytes.size() * 2, max_file_size + 1));
            } catch (const std::bad_alloc&) {
                return std::unexpected(path_error(path, ENOMEM));
            }
        }
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(path_error(path, errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

WriteOps default_write_ops()
{
    return {[](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }, &::write, &::fsync};
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of `bytes` from the descriptor's current offset, retrying interrupted writes.
// Returns 0 or the error.
int write_all(int fd, std::span<const std::uint8_t> bytes, const WriteOps& ops)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ops.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes everything the source gives; the failure's text, if any.
std::optional<std::string> write_source(const std::string& path, int fd, const ByteSource& source, const WriteOps& ops)
{
    for (;;) {
        auto piece = source();
        if (!piece)
            return piece.error();
        if (piece->empty())
            return std::nullopt;
        if (int code = write_all(fd, *piece, ops))
            return path_error(path, code);
    }
}

std::expected<Bytes, std::string> collect(const ByteSource& source)
{
    Bytes all;
    for (;;) {
        auto piece = source();
        if (!piece)
            return std::unexpected(piece.error());
        if (piece->empty())
            return all;
        all.insert(all.end(), piece->begin(), piece->end());
    }
}

// The name by which the open file `fd` is reached now, as the kernel resolved it (through
// any links), or nothing when that can't be told for sure.
std::optional<std::string> name_of_open_file(int fd, const struct stat& opened)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char resolved[PATH_MAX];
    ssize_t n = ::readlink(link, resolved, sizeof resolved - 1);
    if (n <= 0 || resolved[0] != '/')
        return std::nullopt;
    std::string name(resolved, static_cast<std::size_t>(n));
    struct stat there {};
    if (::lstat(name.c_str(), &there) != 0 || !S_ISREG(there.st_mode) || !same_file(there, opened))
        return std::nullopt;
    return name;
}

// A new file (mode 0600) in `folder`, named `pattern` with its last six X's made unique; by
// default a short name of its own, since a name built from the target's could pass the
// 255-byte limit. It is removed again unless kept.
class TempFile {
public:
    static std::expected<TempFile, int> make(const std::string& folder, std::string_view pattern = ".quiverly-XXXXXX")
    {
        TempFile temp;
        temp.m_path = fmt::format("{}/{}", folder == "/" ? std::string() : folder, pattern);
        temp.m_fd = Fd(::mkostemp(temp.m_path.data(), O_CLOEXEC));
        if (!temp.m_fd.valid())
            return std::unexpected(errno);
        temp.m_owned = true;
        return temp;
    }
    TempFile(TempFile&& other) noexcept
        : m_fd(std::move(other.m_fd)), m_path(std::move(other.m_path)), m_owned(std::exchange(other.m_owned, false))
    {
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile()
    {
        if (m_owned)
            ::unlink(m_path.c_str());
    }

    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] const std::string& path() const { return m_path; }
    int close() { return m_fd.close(); }
    // It has its final name now.
    void keep() { m_owned = false; }

private:
    TempFile() = default;
    Fd m_fd{-1};
    std::string m_path;
    bool m_owned = false;
};

// Writes the temporary file whole, with the mode the result should have, and makes it
// durable. The failure's text, if any.
std::optional<std::string> fill_temp(const std::string& path, TempFile& temp, const ByteSource& source, mode_t mode, const WriteOps& ops)
{
    if (auto failed = write_source(path, temp.fd(), source, ops))
        return failed;
    if (::fchmod(temp.fd(), mode) != 0)
        return path_error(path, errno);
    if (ops.fsync(temp.fd()) != 0)
        return path_error(path, errno);
    if (temp.close() != 0)
        return path_error(path, errno);
    return std::nullopt;
}

void sync_folder(const std::string& folder)
{
    // Makes the rename itself durable; a failure here no longer endangers the data.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

// The user's cache folder for Quiverly ($XDG_CACHE_HOME/quiverly or ~/.cache/quiverly), made
// private when it is created; empty when there is none to be had.
std::string cache_folder()
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return {};
    ::mkdir(base.c_str(), 0700);
    std::string folder = base + "/quiverly";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder;
}

// Copies everything readable from `from` (from its start) to `to`. Returns 0 or the error.
int copy_all(int from, int to, const WriteOps& ops)
{
    std::vector<std::uint8_t> buffer(std::size_t{1} << 18);
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (int code = write_all(to, std::span(buffer.data(), static_cast<std::size_t>(n)), ops))
            return code;
        offset += n;
    }
}

// A durable copy of a file's current content, kept while the file is written in place: in the
// file's own folder, or in the user's cache folder when that folder takes no new files. Named
// after the file, so that a copy left behind by a crash can be recognised beside it.
std::expected<TempFile, std::string> copy_old_content(const std::string& path, const std::string& name, int target, const WriteOps& ops)
{
    std::string base = name.substr(name.find_last_of('/') + 1);
    if (base.size() > 180)
        base.resize(180);
    const std::string pattern = base + ".quiverly-backup-XXXXXX";
    auto made = [&]() -> std::expected<TempFile, int> {
        auto beside = TempFile::make(folder_of(name), pattern);
        if (beside || (beside.error() != EACCES && beside.error() != EPERM && beside.error() != EROFS))
            return beside;
        std::string cache = cache_folder();
        if (cache.empty())
            return beside;
        return TempFile::make(cache, pattern);
    }();
    auto failed = [&](int code) {
        return std::unexpected(fmt::format("{}: can't keep a copy of its current content before writing it in place: {}", path, os_error_text(code)));
    };
    if (!made)
        return failed(made.error());
    // The open descriptor may be write-only: read through a new one to the same file.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", target);
    Fd source(::open(link, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int code = source.valid() ? copy_all(source.get(), made->fd(), ops) : errno;
    if (code == 0 && ops.fsync(made->fd()) != 0)
        code = errno;
    if (code != 0)
        return failed(code);
    return std::move(*made);
}

// Writes `bytes` over the open file from its start and cuts it to their length. The space is
// claimed before anything is overwritten, and nothing is freed until the end, so no other
// program can take the room the new content needs. Returns 0 or the error.
int overwrite(int fd, std::span<const std::uint8_t> bytes, const WriteOps& ops)
{
    if (!bytes.empty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 && errno != EOPNOTSUPP)
        return errno;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return errno;
    if (int code = write_all(fd, bytes, ops))
        return code;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return errno;
    if (ops.fsync(fd) != 0)
        return errno;
    return 0;
}

enum class OldContent { Keep, None };

// Writes into the file the kernel opened: used where replacing the file would change what it
// is. A write in place can fail half-way (a full disk, an I/O error, the program killed), so
// the old content is first copied beside it; after a failure the file gets it back, and where
// even that fails the copy stays and the error names it. The copy goes once the new content
// is on the disk.
std::expected<void, std::string> write_in_place(const std::string& path, const std::string& name, int fd, const ByteSource& source, const WriteOps& ops,
    OldContent old = OldContent::Keep)
{
    auto bytes = collect(source);
    if (!bytes)
        return std::unexpected(bytes.error());
    std::optional<TempFile> copy;
    if (old == OldContent::Keep) {
        auto made = copy_old_content(path, name, fd, ops);
        if (!made)
            return std::unexpected(made.error());
        copy.emplace(std::move(*made));
    }
    int code = overwrite(fd, *bytes, ops);
    if (code == 0)
        return {};
    std::string failure = path_error(path, code);
    if (!copy)
        return std::unexpected(failure);
    struct stat kept {};
    bool restored = ::fstat(copy->fd(), &kept) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && copy_all(copy->fd(), fd, ops) == 0
        && ::ftruncate(fd, kept.st_size) == 0 && ops.fsync(fd) == 0;
    if (restored)
        return std::unexpected(failure);
    copy->keep();
    return std::unexpected(fmt::format("{}; its previous content is kept in {}", failure, copy->path()));
}

enum class Replaced { Yes, NotPossible };

// Replaces the regular file `name` (whose open descriptor gave `existing`) by a temporary
// file renamed over it. NotPossible: the folder won't take a new file, or the new one
// couldn't get the old one's group, so replacing would change the file; nothing was
// changed and nothing was taken from the source.
std::expected<Replaced, std::string> replace(const std::string& path, const std::string& name, const struct stat& existing, const ByteSource& source,
    const WriteOps& ops)
{
    std::string folder = folder_of(name);
    auto temp = TempFile::make(folder);
    if (!temp) {
        if (temp.error() == EACCES || temp.error() == EPERM || temp.error() == EROFS)
            return Replaced::NotPossible;
        return std::unexpected(path_error(path, temp.error()));
    }
    struct stat made {};
    if (::fstat(temp->fd(), &made) == 0 && made.st_gid != existing.st_gid && ::fchown(temp->fd(), static_cast<uid_t>(-1), existing.st_gid) != 0)
        return Replaced::NotPossible;
    if (auto failed = fill_temp(path, *temp, source, existing.st_mode & 07777, ops))
        return std::unexpected(*failed);
    if (::rename(temp->path().c_str(), name.c_str()) != 0)
        return std::unexpected(path_error(path, errno));
    temp->keep();
    sync_folder(folder);
    return Replaced::Yes;
}

// A file where there was none: written whole under a temporary name, then given its name
// only if that is still free.
std::expected<void, std::string> create(const std::string& path, const ByteSource& source, const WriteOps& ops)
{
    std::string folder = folder_of(path);
    auto temp = TempFile::make(folder);
    if (!temp) {
        // A missing folder reads as a missing path, as it would for a direct create.
        return std::unexpected(path_error(path, temp.error()));
    }
    if (auto failed = fill_temp(path, *temp, source, 0666 & ~process_umask, ops))
        return std::unexpected(*failed);
    int result = ::renameat2(AT_FDCWD, temp->path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
        result = ::rename(temp->path().c_str(), path.c_str());  // a file system that can't promise "no replace"
    if (result != 0)
        return std::unexpected(path_error(path, errno));
    temp->keep();
    sync_folder(folder);
    return {};
}

}  // namespace

std::expected<void, std::string> write_file(const std::string& path, const Bytes& bytes, const WriteOps& ops)
{
    bool given = false;
    return write_file(
        path,
        [&]() -> std::expected<std::span<const std::uint8_t>, std::string> {
            if (std::exchange(given, true))
                return std::span<const std::uint8_t>();
            return std::span<const std::uint8_t>(bytes);
        },
        ops);
}

std::expected<void, std::string> write_file(const std::string& path, const ByteSource& source, const WriteOps& ops)
{
    if (auto refused = refuse_nul(path))
        return std::unexpected(*refused);

    // What is there is opened first, as a truncating open would open it but without
    // truncating: the kernel decides which links may be followed (fs.protected_symlinks)
    // and whether this user may write the file (a read-only file is refused here).
    // Everything after works from what it opened.
    Fd target(ops.open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!target.valid()) {
        int code = errno;
        struct stat link {};
        if (code == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // A link to nothing: the system would create its target, if it lets the link be
            // followed. That file is new and empty, so writing into it loses nothing.
            target = Fd(ops.open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
            if (!target.valid())
                return std::unexpected(path_error(path, errno));
            struct stat made {};
            if (::fstat(target.get(), &made) != 0)
                return std::unexpected(path_error(path, errno));
            if (!S_ISREG(made.st_mode))
                return std::unexpected(fmt::format("{}: not a regular file", path));
            return write_in_place(path, path, target.get(), source, ops, OldContent::None);
        }
        if (code == ENOENT)
            return create(path, source, ops);
        // A FIFO with no reader, or a device without its hardware.
        if (code == ENXIO)
            return std::unexpected(fmt::format("{}: not a regular file", path));
        return std::unexpected(path_error(path, code));
    }

    struct stat existing {};
    if (::fstat(target.get(), &existing) != 0)
        return std::unexpected(path_error(path, errno));
    if (!S_ISREG(existing.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", path));

    // Replacing the file (a new file renamed over it) keeps the old one whole until the new
    // one is complete. Where that would change what the file is, it is written in place
    // instead, as any program writing to it would:
    //  - it has other hard links, which would keep the old contents;
    //  - it belongs to someone else, and the new file would belong to us;
    //  - its name can't be told for sure (it moved while we looked);
    //  - the folder takes no new file from us though the file takes writes (replace()).
    std::optional<std::string> name = name_of_open_file(target.get(), existing);
    struct stat at_path {};
    if (!name && ::lstat(path.c_str(), &at_path) == 0 && S_ISREG(at_path.st_mode) && same_file(at_path, existing))
        name = path;
    if (existing.st_nlink > 1 || existing.st_uid != ::geteuid() || !name)
        return write_in_place(path, name.value_or(path), target.get(), source, ops);
    auto replaced = replace(path, *name, existing, source, ops);
    if (!replaced)
        return std::unexpected(replaced.error());
    if (*replaced == Replaced::NotPossible)
        return write_in_place(path, *name, target.get(), source, ops);
    return {};
}

std::expected<ReadableFile, std::string> open_for_reading(const std::string& path)
{
    if (auto refused = refuse_nul(path))
        return std::unexpected(*refused);
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    ReadableFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0)
        return std::unexpected(path_error(path, errno));
    if (int code = file.stat_now())
        return std::unexpected(path_error(path, code));
    const struct stat& info = file.info();
    if (S_ISDIR(info.st_mode))
        return std::unexpected(path_error(path, EISDIR));
    // Pipes, devices and sockets have no end to read to, or no size to trust.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", path));
    // A sparse file can claim far more than the machine holds; refuse before allocating.
    if (static_cast<std::uint64_t>(info.st_size) > max_file_size)
        return std::unexpected(too_large(path));
    return file;
}

}  // namespace quiverly::files
