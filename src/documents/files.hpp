// File reading and writing for the page, with the error texts the page shows.
#pragma once

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quiverly::files {

using Bytes = std::vector<std::uint8_t>;

// "<system message> (os error <code>)".
std::string os_error_text(int code);

// Files larger than this are refused before anything is allocated.
inline constexpr std::uint64_t max_file_size = std::uint64_t{2} << 30;

// The whole of a regular file. Errors read "<path>: <system message> (os error <code>)",
// "<path>: not a regular file" (pipes, devices, sockets) or "<path>: too large to open …".
// Never blocks on the file's kind: a FIFO is refused, not waited on.
std::expected<Bytes, std::string> read_file(const std::string& path);

// System calls that writing goes through, so tests can make them fail part-way or stand in
// for the kernel's decisions.
struct WriteOps {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
};
WriteOps default_write_ops();

// Writes exactly `bytes` to the regular file at `path`, as a save should:
//  - the path is opened first, so the kernel's rules decide which links are followed and
//    whether the file may be written (a read-only file is refused);
//  - an existing file is normally replaced: the bytes go to a temporary file in its folder,
//    reach the disk and are renamed over it, so a failure leaves the old file as it was and
//    no temporary file behind; it keeps its permissions, and a link keeps pointing at it;
//  - where replacing would change what the file is (more hard links, another owner, a
//    folder that takes no new files), it is written in place;
//  - a new file appears under its name only once complete.
// Folders are not created. Errors read as for read_file.
std::expected<void, std::string> write_file(const std::string& path, const Bytes& bytes, const WriteOps& ops = default_write_ops());

// Where the bytes of a write come from, piece by piece: each call gives the next piece, an
// empty piece once all are given, or the text of a failure to get them (which becomes the
// write's error, with nothing changed on disk).
using ByteSource = std::function<std::expected<std::span<const std::uint8_t>, std::string>()>;

// As above, with the bytes written as they come, so a write can overlap their arrival.
std::expected<void, std::string> write_file(const std::string& path, const ByteSource& source, const WriteOps& ops = default_write_ops());

// A regular file opened for reading with read_file's checks (no NUL in the path, never
// waiting on a FIFO, devices and folders refused, the size cap), and what fstat told of it
// when it was opened. Closes its descriptor when it goes.
class ReadableFile {
public:
    explicit ReadableFile(int fd) : m_fd(fd) {}
    ReadableFile(ReadableFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_info(other.m_info) {}
    ReadableFile& operator=(ReadableFile&&) = delete;
    ~ReadableFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const struct stat& info() const { return m_info; }
    // Reads the file's status afresh; 0 or the error.
    int stat_now() { return ::fstat(m_fd, &m_info) == 0 ? 0 : errno; }

private:
    int m_fd;
    struct stat m_info {};
};

// Errors read as for read_file.
std::expected<ReadableFile, std::string> open_for_reading(const std::string& path);

}  // namespace quiverly::files
