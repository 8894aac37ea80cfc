// Writing a file in place, through the descriptor the kernel opened: used where replacing the
// file would change what it is. Its old content is kept aside until the new one is on the disk.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "documents/file_handles.hpp"

namespace quiverly::files::detail {

namespace {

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
    // The copy may be left behind for the user: it is as private as the file, no more, no less.
    struct stat original {};
    if (code == 0 && ::fstat(target, &original) == 0 && ::fchmod(made->fd(), original.st_mode & 0777) != 0)
        code = errno;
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

}  // namespace

std::expected<void, std::string> write_in_place(const std::string& path, const std::string& name, int fd, const ByteSource& source, const WriteOps& ops,
    OldContent old)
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

}  // namespace quiverly::files::detail
