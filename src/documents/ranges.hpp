// Documents read by ranges: the page opens a file once and then asks for the pieces it
// needs, so a large PDF shows its first page without crossing the channel whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quiverly::files {

// What makes a file the same file: where it lives, how long it is, when it was last written
// and when its inode last changed. A file replaced by another (a new inode), truncated, grown
// or rewritten reads as a different one, even when the rewrite put its modification time back
// (cp -p, rsync --inplace -t): the change time can't be set by a program.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_sec = 0;
    std::int64_t modified_nsec = 0;
    std::int64_t changed_sec = 0;
    std::int64_t changed_nsec = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The longest range one read may ask for: what a single reply may cost the host.
inline constexpr std::uint64_t max_range_length = std::uint64_t{32} << 20;

struct OpenedFile {
    // The number the page quotes in its range reads.
    std::uint64_t id = 0;
    std::uint64_t size = 0;
};

// "<name> changed on disk since it was opened. Reopen it to keep working."
std::string changed_on_disk(const std::string& path);

// The files the page has opened, each with its identity at the time. Safe to use from
// several threads.
class OpenedFiles {
public:
    // Opens `path` as read_file would (regular files only, never waiting on a FIFO, the
    // size cap) and records what it is now. Opening the same unchanged file again gives the
    // same id. Errors read as for read_file.
    std::expected<OpenedFile, std::string> open(const std::string& path);

    // `length` bytes from `offset` of the file opened as `id` under `path`, refused when the
    // range lies outside the file as it was opened, is longer than max_range_length, or the
    // file is no longer the one that was opened.
    std::expected<std::vector<std::uint8_t>, std::string> read(const std::string& path, std::uint64_t id, std::uint64_t offset, std::uint64_t length);

    // How many opened files are remembered at most; the oldest is forgotten first.
    static constexpr std::size_t capacity = 4096;

private:
    struct Entry {
        std::string path;
        FileIdentity identity;
    };
    std::mutex m_mutex;
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_next_id = 1;
};

}  // namespace quiverly::files
