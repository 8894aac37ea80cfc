// Saving a document file: a new file renamed over the old one, so a failure leaves the old
// one whole; a new file appears under its name only once complete.
#include "documents/files.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sys/xattr.h>
#include <vector>

#include "documents/file_handles.hpp"

namespace quiverly::files {

using namespace detail;

WriteOps default_write_ops()
{
    return {[](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }, &::write, &::fsync};
}

namespace {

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

// Gives the new file every extended attribute of the old one: its access control list
// (system.posix_acl_access), user.* attributes, its SELinux label. False when one can't be
// read or set: replacing would then change who may read the file, so it is written in place.
bool copy_attributes(int from, int to)
{
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        size = size == 0 ? 0 : ::flistxattr(from, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            break;
        }
        if (errno != ERANGE || attempt == 3)
            return false;
    }
    // The access control list goes last: setting other attributes can't then disturb it.
    std::vector<std::string> ordered;
    for (std::size_t at = 0; at < names.size();) {
        std::string name(names.data() + at);
        at += name.size() + 1;
        if (name == "system.posix_acl_access")
            ordered.push_back(name);
        else
            ordered.insert(ordered.begin(), name);
    }
    std::vector<char> value;
    for (const auto& name : ordered) {
        ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        size = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (size < 0)
            return false;
        // A new file may carry an attribute already (a default label): the same value is kept.
        std::vector<char> present(value.size());
        ssize_t there = ::fgetxattr(to, name.c_str(), present.data(), present.size());
        if (there == size && std::equal(present.begin(), present.begin() + there, value.begin()))
            continue;
        if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}

enum class Replaced { Yes, NotPossible };

// Replaces the regular file `name` (open as `target`, whose fstat gave `existing`) by a
// temporary file renamed over it. NotPossible: the folder won't take a new file, or the new
// one couldn't get the old one's group or extended attributes (its access control list), so
// replacing would change the file; nothing was changed and nothing was taken from the source.
std::expected<Replaced, std::string> replace(const std::string& path, const std::string& name, int target, const struct stat& existing,
    const ByteSource& source, const WriteOps& ops)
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
    if (!copy_attributes(target, temp->fd()))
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
    auto replaced = replace(path, *name, target.get(), existing, source, ops);
    if (!replaced)
        return std::unexpected(replaced.error());
    if (*replaced == Replaced::NotPossible)
        return write_in_place(path, *name, target.get(), source, ops);
    return {};
}

}  // namespace quiverly::files
