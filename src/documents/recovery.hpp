// Crash journals: each open document's unsaved items, kept on disk so that a crash, a kill
// or a power cut loses nothing typed. The page writes a journal about a second after each
// change; the host keeps it private (a 0700 folder, 0600 files) and hands it back when the
// same file (by content) is opened again.
//
// Layout: <data folder>/recovery/<key>/journal.json, plus <key>/<id>.picture for each
// picture the items use, written once per journal rather than with every change. The key
// is the SHA-256 of the opened file's bytes, in lower-case hexadecimal.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace quiverly::recovery {

// A journal (its text and its pictures together) larger than this is not kept.
inline constexpr std::uint64_t max_journal_size = std::uint64_t{64} << 20;
// A journal of a file that is no longer on the machine is removed once it is this old.
inline constexpr auto age_limit = std::chrono::hours(24 * 30);

// The program's data folder: $XDG_DATA_HOME/quiverly, or ~/.local/share/quiverly when the
// variable is unset or not absolute; empty when neither gives a folder.
std::string data_folder();

// Makes `path` a folder only this user can enter: missing folders on the way are created
// with mode 0700, and an existing folder of ours that others can read is tightened to 0700.
std::expected<void, std::string> make_private_folder(const std::string& path);

// The content key of a file: SHA-256 of its bytes in lower-case hexadecimal, read in pieces
// so a large file never sits in memory whole.
std::expected<std::string, std::string> file_key(const std::string& path);

// True for a well-formed key: 64 lower-case hexadecimal digits.
bool valid_key(std::string_view key);

class Journals {
public:
    // `root` is the recovery folder; it is created (0700) when first written to.
    explicit Journals(std::string root);

    // The recovery folder under the program's data folder.
    static std::string default_root();

    // True for the commands `handle` answers: file_key, journal_write, journal_picture,
    // journal_read, journal_list, journal_delete, journal_age_out.
    static bool handles(std::string_view command);
    // Runs one of them. Every failure is an error reply; nothing throws out of it.
    shell::Reply handle(const shell::Request& request);

    // Replaces the journal of `key`. `journal` is the page's record; its "pictures" list
    // (ids) names the pictures it uses: those not named are removed from the folder.
    std::expected<void, std::string> write(std::string_view key, const shell::Json& journal);
    // Stores one picture of a journal under an id the page chose.
    std::expected<void, std::string> put_picture(std::string_view key, std::string_view id, std::string_view src);
    // The journal of `key` with the pictures it names, as {"journal", "pictures": {id: src}};
    // null when there is none. A journal that can't be read or parsed is an error.
    std::expected<shell::Json, std::string> read(std::string_view key);
    // Every journal's {key, name, path, saved, live}; `live` is true for a journal this
    // process wrote, which after a crash of the page names the documents it had open.
    shell::Json list();
    // Deletes the journal of `key` and its pictures; none there is no failure.
    std::expected<void, std::string> remove(std::string_view key);
    // Removes journals older than `age_limit` (by their last write) whose file's path no
    // longer exists; returns how many went.
    int age_out(std::chrono::system_clock::time_point now);

private:
    std::string folder_of(std::string_view key) const;

    std::string m_root;
    std::mutex m_mutex;
    std::set<std::string, std::less<>> m_live;
};

}  // namespace quiverly::recovery
