// The documents opened lately, newest first: the home page's "recent documents". A list of
// our own in the user's data folder (recent.json), private (0600), replaced whole on each
// change and bounded in entries and in path length. A damaged or foreign file reads as an
// empty list and is replaced on the next record; it never stops a document from opening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace quiverly::recent {

// The most documents the list keeps.
inline constexpr std::size_t max_entries = 10;
// A longer path is not recorded (the system's own PATH_MAX).
inline constexpr std::size_t max_path_length = 4096;
// The list's file is never read past this: ten longest paths and their quoting fit well within it.
inline constexpr std::uint64_t max_file_size = std::uint64_t{128} << 10;

class RecentDocuments {
public:
    // `file` is the list's own file; its folder is made (0700) when first written to.
    explicit RecentDocuments(std::string file);

    // recent.json in the program's data folder; empty when there is no data folder.
    static std::string default_file();

    // Puts `path` first (once), dropping the oldest beyond `max_entries`. A path that isn't
    // absolute, is too long or holds a NUL is left out without error: the list is a convenience.
    std::expected<void, std::string> record(const std::string& path);

    // The stored paths, newest first: only well-formed ones, each once, at most `max_entries`.
    std::vector<std::string> paths();

    // The list as the page shows it: [{name, folder, path, missing}], `missing` true when
    // no regular file is at the path now.
    shell::Json list();

private:
    std::vector<std::string> read_paths();

    std::string m_file;
    std::mutex m_mutex;
};

}  // namespace quiverly::recent
