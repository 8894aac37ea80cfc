// File reading and writing for the page, with the error texts the page shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The header rules that give write_file its path live in the plain rules library.
#include "lib/path_header.hpp"

namespace quiverly::files {

using Bytes = std::vector<std::uint8_t>;

// "<system message> (os error <code>)".
std::string os_error_text(int code);

// The whole file. Errors read "<path>: <system message> (os error <code>)".
std::expected<Bytes, std::string> read_file(const std::string& path);

// System calls that writing goes through, so tests can make them fail part-way.
struct WriteOps {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
};
WriteOps default_write_ops();

// Replaces the file at `path` with exactly `bytes`: the bytes go to a temporary file in
// the same folder, reach the disk, and are renamed over the target, so a failure leaves
// the old file as it was and no temporary file behind. An existing file keeps its
// permissions; a symbolic link keeps pointing where it did and its target is replaced.
// Folders are not created. Errors read as for read_file.
std::expected<void, std::string> write_file(const std::string& path, const Bytes& bytes, const WriteOps& ops = default_write_ops());

}  // namespace quiverly::files
