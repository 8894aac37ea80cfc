// Reading a document file: whole, or opened for reading by ranges.
#include "documents/files.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "documents/file_handles.hpp"

namespace quiverly::files {

using detail::path_error;
using detail::refuse_nul;

namespace {

std::string too_large(std::string_view path) { return fmt::format("{}: too large to open (the limit is {} GiB)", path, max_file_size >> 30); }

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
