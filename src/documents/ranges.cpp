/*
 * Serves range reads of files the page has opened. open() opens the path through open_for_reading,
 * takes the file's identity from fstat, and either hands back the id of an entry with the same
 * path and identity or records a new one. read() looks the id up under the mutex, checks the range
 * against the recorded size, reopens the path and compares identities before and after reading
 * with pread, so a replacement, truncation or write in between becomes the changed-on-disk error.
 * The mutex guards only the map; all file reading happens outside it.
 */
#include "documents/ranges.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/files.hpp"

namespace quiverly::files {

namespace {

// Device, inode, size, and modification and change times to the nanosecond, all taken from one
// stat.
FileIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec),
        static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// The last path component: "/a/b.pdf" gives "b.pdf", a path without a slash is returned whole,
// "/a/" gives an empty name.
std::string name_of(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string changed_on_disk(const std::string& path)
{
    return fmt::format("{} changed on disk since it was opened. Reopen it to keep working.", name_of(path));
}

std::expected<OpenedFile, std::string> OpenedFiles::open(const std::string& path)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::unexpected(file.error());
    FileIdentity identity = identity_of(file->info());
    std::lock_guard lock(m_mutex);
    // A linear scan over at most `capacity` entries; reopening an unchanged file at the same path
    // reuses its id, so repeated opens don't grow the map.
    for (const auto& [id, entry] : m_entries) {
        if (entry.path == path && entry.identity == identity)
            return OpenedFile{id, identity.size};
    }
    // Ids only grow and the map is ordered by id, so begin() holds the oldest issued id; a later
    // read quoting it fails as not open.
    if (m_entries.size() >= capacity)
        m_entries.erase(m_entries.begin());
    std::uint64_t id = m_next_id++;
    m_entries.emplace(id, Entry{path, identity});
    return OpenedFile{id, identity.size};
}

std::expected<std::vector<std::uint8_t>, std::string> OpenedFiles::read(const std::string& path, std::uint64_t id, std::uint64_t offset, std::uint64_t length)
{
    // The identity is copied out so the lock is released before any disk work.
    std::optional<FileIdentity> recorded;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it != m_entries.end() && it->second.path == path)
            recorded = it->second.identity;
    }
    // Forgotten, or never opened under this name: the page must open it again.
    if (!recorded)
        return std::unexpected(fmt::format("{}: this file isn't open. Reopen it to keep working.", path));
    if (length > max_range_length)
        return std::unexpected(fmt::format("{}: a range of {} bytes is longer than the {} MiB one read may take", path, length, max_range_length >> 20));
    // Written as a subtraction after checking offset against size, so nothing wraps: size 100,
    // offset 90, length 20 gives 20 > 10 and is refused.
    if (offset > recorded->size || length > recorded->size - offset)
        return std::unexpected(fmt::format("{}: bytes {} to {} lie beyond the end of the file ({} bytes)", path, offset, offset + length, recorded->size));

    // Reopened by path rather than kept open since open(), so the identity check sees whatever
    // stands under the name now.
    auto file = open_for_reading(path);
    if (!file) {
        // Gone, or something else now stands under its name.
        if (file.error().ends_with("not a regular file"))
            return std::unexpected(changed_on_disk(path));
        return std::unexpected(file.error());
    }
    if (identity_of(file->info()) != *recorded)
        return std::unexpected(changed_on_disk(path));

    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("{}: {}", path, os_error_text(ENOMEM)));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Reads at an absolute offset, so EINTR and short reads simply continue from `offset +
        // done`.
        ssize_t n = ::pread(file->fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(fmt::format("{}: {}", path, os_error_text(errno)));
        }
        // Cut short while it was read: it is no longer the file that was opened.
        if (n == 0)
            return std::unexpected(changed_on_disk(path));
        done += static_cast<std::size_t>(n);
    }
    // Written to while it was read: what was read may mix two versions.
    if (file->stat_now() != 0 || identity_of(file->info()) != *recorded)
        return std::unexpected(changed_on_disk(path));
    return bytes;
}

}  // namespace quiverly::files
