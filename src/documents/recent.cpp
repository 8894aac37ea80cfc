/*
 * Keeps the recent-documents list in a JSON file. read_paths reads whatever file is there through
 * read_small and accepts only an object with the expected "format" and an array of "paths",
 * keeping well-formed, distinct paths up to max_entries. record reads the current list, moves the
 * path to the front, trims it, and replaces the file whole through a temporary file, fsync and
 * rename. The mutex serialises paths() and record(), so two records never interleave their read
 * and write; list() stats each path after the lock is released.
 */
#include "documents/recent.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "documents/file_handles.hpp"
#include "documents/recovery.hpp"

namespace quiverly::recent {

using files::detail::Fd;
using files::detail::TempFile;
using shell::Json;

namespace {

constexpr std::string_view format_name = "quiverly-recent";

// Absolute, at most 4096 bytes and free of NUL, which would cut the name short once passed as a C
// string.
bool well_formed(std::string_view path)
{
    return !path.empty() && path.front() == '/' && path.size() <= max_path_length && path.find('\0') == std::string_view::npos;
}

// The whole file when it is a regular file (not a link) within the cap; nothing otherwise.
std::optional<std::string> read_small(const std::string& file)
{
    // With O_NOFOLLOW a link under the list's own name fails to open and reads as an empty list.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_file_size)
        return std::nullopt;
    // The buffer is the cap plus one whatever fstat said: a file of exactly 131072 bytes is read
    // and kept, one that fills all 131073 is refused.
    std::string text(static_cast<std::size_t>(max_file_size) + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Grown past the cap since fstat: not ours to trust.
    if (done > max_file_size)
        return std::nullopt;
    text.resize(done);
    return text;
}

// "/a/b" gives "/a", "/b" gives "/", and a name without a slash gives ".".
std::string folder_of(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

RecentDocuments::RecentDocuments(std::string file) : m_file(std::move(file)) {}

std::string RecentDocuments::default_file()
{
    // An empty result leaves m_file empty, which read_paths treats as an empty list and record as
    // an error.
    std::string data = recovery::data_folder();
    return data.empty() ? std::string() : data + "/recent.json";
}

std::vector<std::string> RecentDocuments::read_paths()
{
    std::vector<std::string> paths;
    if (m_file.empty())
        return paths;
    auto text = read_small(m_file);
    if (!text)
        return paths;
    // Without exceptions, text that isn't JSON parses to a discarded value, which is not an object
    // and so reads as an empty list.
    Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return paths;
    auto format = document.find("format");
    auto list = document.find("paths");
    // A format field of any other value or type, or a missing or non-array "paths", marks the file
    // as foreign.
    if (format == document.end() || *format != format_name || list == document.end() || !list->is_array())
        return paths;
    for (const auto& entry : *list) {
        // Stops once `max_entries` are collected, so a file holding more keeps only its first ten.
        if (paths.size() == max_entries)
            break;
        if (!entry.is_string())
            continue;
        const auto& path = entry.get_ref<const std::string&>();
        // A duplicate keeps its first, newest, position.
        if (well_formed(path) && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> RecentDocuments::paths()
{
    std::lock_guard lock(m_mutex);
    return read_paths();
}

std::expected<void, std::string> RecentDocuments::record(const std::string& path)
{
    // An ill-formed path succeeds without taking the lock or touching the file.
    if (!well_formed(path))
        return {};
    std::lock_guard lock(m_mutex);
    if (m_file.empty())
        return std::unexpected("there is no data folder to keep the recent documents in");
    std::vector<std::string> paths = read_paths();
    // Erase then insert: a path already third becomes first, and the others keep their order.
    std::erase(paths, path);
    paths.insert(paths.begin(), path);
    // The oldest paths sit at the end and are the ones dropped.
    if (paths.size() > max_entries)
        paths.resize(max_entries);

    // The version is written but read_paths never checks it.
    Json document{{"format", format_name}, {"version", 1}, {"paths", paths}};
    // A name that isn't UTF-8 is written with replacement characters rather than throwing;
    // it then reads as a path that no longer exists.
    std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);

    std::string folder = folder_of(m_file);
    // Missing folders on the way are made 0700 before the temporary file is created in the last of
    // them.
    if (auto made = recovery::make_private_folder(folder); !made)
        return std::unexpected(made.error());
    // Written whole under a name of its own (0600 from its first moment), then renamed over
    // the old list: a crash leaves the old list or the new one, never half of either.
    auto temp = TempFile::make(folder, ".recent-XXXXXX");
    if (!temp)
        return std::unexpected(files::detail::path_error(folder, temp.error()));
    // Sets exactly 0600 whatever the umask left.
    if (::fchmod(temp->fd(), 0600) != 0)
        return std::unexpected(files::detail::path_error(m_file, errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(temp->fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(files::detail::path_error(m_file, errno));
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename, so the list's name never points at a file still
    // being written.
    if (::fsync(temp->fd()) != 0 || temp->close() != 0)
        return std::unexpected(files::detail::path_error(m_file, errno));
    if (::rename(temp->path().c_str(), m_file.c_str()) != 0)
        return std::unexpected(files::detail::path_error(m_file, errno));
    // Called only once the rename has succeeded; every earlier return goes without it.
    temp->keep();
    // Its outcome isn't checked: the list has already been replaced by then.
    files::detail::sync_folder(folder);
    return {};
}

Json RecentDocuments::list()
{
    Json out = Json::array();
    // paths() takes and releases the lock, so the stat calls below run unlocked.
    for (const auto& path : paths()) {
        auto slash = path.find_last_of('/');
        struct stat info {};
        // stat follows links: a link to a regular file counts as present, while a folder, a device
        // or nothing at all counts as missing.
        bool present = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        // Every stored path starts with '/', so a slash is always found: "/a.pdf" gives name
        // "a.pdf" and folder "/".
        out.push_back(Json{{"name", path.substr(slash + 1)},
            {"folder", slash == 0 ? std::string("/") : path.substr(0, slash)},
            {"path", path},
            {"missing", !present}});
    }
    return out;
}

}  // namespace quiverly::recent
