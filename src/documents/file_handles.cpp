/*
 * Carries out the steps the document-file writers share: error text naming a path, refusing paths
 * with NUL bytes, finding a path's folder, and writing, copying and syncing file contents. Byte
 * data arrives as a ByteSource that gives pieces until an empty one, and writes and file syncs go
 * through the caller's WriteOps, while fchmod, pread and the folder's fsync call the system
 * directly. fill_temp writes, sets the mode of and syncs a TempFile, and sync_folder is the step
 * after a rename in that folder. The process umask is read once, while static objects are
 * initialized.
 */
#include "documents/file_handles.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quiverly::files::detail {

std::string path_error(std::string_view path, int code) { return fmt::format("{}: {}", path, os_error_text(code)); }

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
    // "a.pdf" gives ".", "/a.pdf" gives "/", "docs/a.pdf" gives "docs", and "docs/" gives "docs".
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

namespace {

// The umask can only be read by setting it, which races with files that other threads
// create meanwhile; so it is read once, before main() and any thread. /proc/self/status
// gives it without changing it.
mode_t read_umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The Umask value is octal, so "Umask:\t0022" gives 022; strtoul skips the tab, and & 0777
        // keeps only the permission bits.
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    // Used when /proc gives no Umask line: the mask is set to 022 and put straight back, and the
    // old mask it returned is used.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

const mode_t process_umask = read_umask();

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int write_all(int fd, std::span<const std::uint8_t> bytes, const WriteOps& ops)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ops.write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted writes are retried, and any other error is returned as its errno. A write of
        // zero bytes counts as EIO so the loop can't spin forever.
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

std::optional<std::string> write_source(const std::string& path, int fd, const ByteSource& source, const WriteOps& ops)
{
    for (;;) {
        // An empty piece ends the source. An error from the source is returned as its own text,
        // while a write error gets the path in front of it.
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

std::optional<std::string> fill_temp(const std::string& path, TempFile& temp, const ByteSource& source, mode_t mode, const WriteOps& ops)
{
    // The order is content, then the final mode (mkostemp made the file 0600), then fsync, then
    // close. The close is checked too, because a deferred write error may show only there.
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

int copy_all(int from, int to, const WriteOps& ops)
{
    // A 256 KiB buffer (1 << 18 = 262144 bytes).
    std::vector<std::uint8_t> buffer(std::size_t{1} << 18);
    for (off_t offset = 0;;) {
        // pread keeps its own offset, so `from` is read from its start whatever its file position
        // is, and that position is left unchanged; `to` is written at its current offset.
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

}  // namespace quiverly::files::detail
