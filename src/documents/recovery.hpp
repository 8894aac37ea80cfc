// Crash journals: each open document's unsaved items, kept on disk so that a crash, a kill
// or a power cut loses nothing typed. The page writes a journal about a second after each
// change; the host keeps it private and hands it back when the file is opened again.
//
// Layout: <data folder>/recovery/<key>/<slot>/journal.json, plus <slot>/<id>.picture for each
// picture the items use, written once per journal rather than with every change. The key is
// the SHA-256 of the opened file's bytes, in lower-case hexadecimal; the slot is the tab's
// own, so two tabs on files with the same bytes never touch each other's journal. A journal
// records the path its document was opened from, which decides what is offered back.
//
// Nothing on disk is trusted: the recovery folder and every folder in it must be this user's
// own and not links, or the journal is refused; files are made 0600 from the start and are
// only ever read, replaced or removed within a folder opened without following links.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace quiverly::recovery {

// A journal (its text and its pictures together) larger than this is not kept.
inline constexpr std::uint64_t max_journal_size = std::uint64_t{64} << 20;
// The most a journal command's body may declare: a journal (or a picture) and its arguments.
inline constexpr std::uint64_t max_command_body = max_journal_size + (std::uint64_t{64} << 10);
// A journal not written for this long is removed unless its file still has the content it
// was opened with.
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
// True for a name a tab may give its journal: 1 to 64 of A–Z, a–z, 0–9, '-' and '_'.
bool valid_slot(std::string_view slot);

class Journals {
public:
    // `root` is the recovery folder; it is created (0700) when first written to.
    explicit Journals(std::string root);

    // The recovery folder under the program's data folder.
    static std::string default_root();

    // True for the commands `handle` answers: file_key, journal_write, journal_picture,
    // journal_find, journal_read, journal_list, journal_delete, journal_age_out.
    static bool handles(std::string_view command);
    // Runs one of them. Every failure is an error reply; nothing throws out of it.
    shell::Reply handle(const shell::Request& request);

    // Replaces the journal in `slot` of `key`. `journal` is the page's record; its "pictures"
    // list (ids) names the pictures it uses: those not named are removed from the slot.
    std::expected<void, std::string> write(std::string_view key, std::string_view slot, const shell::Json& journal);
    // Stores one picture of a journal under an id the page chose. `keep` are the ids of the
    // journal it is for: with the pictures of those already stored it must fit the bound.
    std::expected<void, std::string> put_picture(std::string_view key, std::string_view slot, std::string_view id, std::string_view src,
        const std::set<std::string, std::less<>>& keep = {});
    // The journal in `slot` with the pictures it names, as {"slot", "journal", "pictures":
    // {id: src}}; null when there is none. A journal that can't be read or parsed is an error.
    std::expected<shell::Json, std::string> read(std::string_view key, std::string_view slot);
    // The journal to offer for a file of content `key` opened from `path` (null for a
    // document that has none), leaving out the slots in `skip` (other tabs' live work):
    // the newest recorded for that path; when none is recorded for it, the newest recorded
    // for any other path (the file moved). Answered as read() answers; null when there is none.
    std::expected<shell::Json, std::string> find(std::string_view key, const std::optional<std::string>& path,
        const std::set<std::string, std::less<>>& skip);
    // Every journal's {key, slot, name, path, saved, live}; `live` is true for a journal this
    // process wrote, which after a crash of the page names the documents it had open.
    shell::Json list();
    // Deletes the journal in `slot` of `key` and its pictures, and nothing else; none there
    // is no failure.
    std::expected<void, std::string> remove(std::string_view key, std::string_view slot);
    // Removes journals not written for `age_limit` unless the path they record still holds
    // the content they were opened with; returns how many went.
    int age_out(std::chrono::system_clock::time_point now);

private:
    std::string m_root;
    std::mutex m_mutex;
    // "<key>/<slot>" of the journals this process wrote.
    std::set<std::string, std::less<>> m_live;
};

}  // namespace quiverly::recovery
