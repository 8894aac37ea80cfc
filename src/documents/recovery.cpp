/*
 * Stores crash-recovery journals under the recovery folder, laid out as root/key/slot, each slot
 * folder holding journal.json and one ".picture" file per picture; a key is the SHA-256 hex of a
 * document's content from file_key. Each folder is opened relative to its parent's descriptor
 * without following links and checked to belong to this user, and each file is written through
 * write_private's temporary file, fsync and rename. Every public Journals method that touches the
 * folders holds m_mutex throughout, and handle dispatches the page's commands to them after
 * checking key and slot. m_live holds the "key/slot" names this object has written, until they are
 * deleted or aged out.
 */
#include "documents/recovery.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "documents/file_handles.hpp"

namespace quiverly::recovery {

using files::detail::Fd;
using shell::ErrorReply;
using shell::Json;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

namespace {

constexpr std::string_view journal_name = "journal.json";
// A picture with id "p1" is stored as "p1.picture".
constexpr std::string_view picture_suffix = ".picture";
// remove_own_files matches this prefix too, so temporary files left by an interrupted write go
// with their journal.
constexpr std::string_view temp_prefix = ".journal-";
// Journals written before each tab had its own lay directly in the key's folder; they are
// still offered and removed, under this empty slot name, but never written.
constexpr std::string_view legacy_slot = "";

// "<path>: <system message> (os error <code>)".
std::string path_error(std::string_view path, int code) { return fmt::format("{}: {}", path, files::os_error_text(code)); }

// One to 64 ASCII letters, digits, '-' or '_': no '/' or '.', so neither ".." nor "a/b" passes.
bool valid_name(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Picture ids become file names: short, and nothing that could step out of the folder.
bool valid_picture_id(std::string_view id) { return valid_name(id); }

std::string picture_file(std::string_view id) { return fmt::format("{}{}", id, picture_suffix); }

// A picture file's id, or nothing for any other name.
std::optional<std::string_view> picture_id_of(std::string_view name)
{
    // "p1.picture" gives "p1"; ".picture" leaves an empty id and "a.b.picture" an id with a dot,
    // and both are refused.
    if (!name.ends_with(picture_suffix))
        return std::nullopt;
    std::string_view id = name.substr(0, name.size() - picture_suffix.size());
    return valid_picture_id(id) ? std::optional(id) : std::nullopt;
}

enum class Create { No, Yes };

// A folder of the journals, opened without following a link and checked to be this user's
// own; one of ours that others could enter is tightened to 0700. Nothing when it doesn't
// exist and isn't to be made; the refusal's text when it isn't ours.
std::expected<std::optional<Fd>, std::string> open_own_folder(int parent, const std::string& name, const std::string& shown, Create create)
{
    // An existing name is accepted here; whatever stands there is checked by the open and fstat
    // that follow.
    if (create == Create::Yes && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(path_error(shown, errno));
    // O_NOFOLLOW with O_DIRECTORY: a link under the name fails to open instead of being entered.
    Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        int code = errno;
        // With Create::No a missing folder is no error but an empty optional, which callers read
        // as no journal.
        if (code == ENOENT && create == Create::No)
            return std::optional<Fd>();
        struct stat link {};
        // The name is looked at without following it, so a planted link gets a message of its own
        // rather than the system's ELOOP or ENOTDIR text.
        if ((code == ELOOP || code == ENOTDIR) && ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
            return std::unexpected(fmt::format("{}: a link stands where a folder of crash journals should be, so no journal is kept there", shown));
        return std::unexpected(path_error(shown, code));
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return std::unexpected(path_error(shown, errno));
    // Checked on the opened descriptor, so the owner tested is that of the folder actually
    // entered.
    if (info.st_uid != ::geteuid())
        return std::unexpected(fmt::format("{}: this folder of crash journals belongs to another user, so no journal is kept there", shown));
    // Any group or other bit sets the folder to exactly 0700.
    if ((info.st_mode & 0077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return std::unexpected(path_error(shown, errno));
    return std::optional<Fd>(std::move(folder));
}

// The names in an open folder (not following links; the folder's descriptor stays open).
std::vector<std::string> names_in(int folder)
{
    std::vector<std::string> names;
    // A second descriptor for the same folder, because closedir closes the one fdopendir was
    // given; the caller's stays open.
    int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// A file of ours in an open folder, read whole only when it is a regular file (not a link)
// within the size cap.
std::expected<std::string, std::string> read_capped(int folder, const std::string& name, const std::string& shown)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; the S_ISREG check below then refuses it.
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return std::unexpected(path_error(shown, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(path_error(shown, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", shown));
    if (static_cast<std::uint64_t>(info.st_size) > max_journal_size)
        return std::unexpected(fmt::format("{}: larger than a journal may be", shown));
    // One byte beyond what fstat reported: with st_size 10 the buffer holds 11, and filling all 11
    // means the file grew since, which is refused as too large.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == text.size())
            return std::unexpected(fmt::format("{}: larger than a journal may be", shown));
        ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(path_error(shown, errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// The size of a regular file in an open folder; nothing for a link, a folder or a missing name.
std::optional<std::uint64_t> size_in(int folder, const std::string& name)
{
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link report as a link, which then fails the S_ISREG test.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string random_suffix()
{
    std::random_device random;
    // Two values from random_device, each padded to at least eight hex digits.
    return fmt::format("{:08x}{:08x}", random(), random());
}

// Writes a file of ours in an open folder: made 0600 from its first moment under a name of
// its own, written whole and durable, then renamed over the old one (a link planted under
// the name is replaced, never followed). A crash mid-write leaves the previous file whole.
std::expected<void, std::string> write_private(int folder, const std::string& name, std::string_view text, const std::string& shown)
{
    std::string temp;
    Fd fd(-1);
    // Up to eight fresh names; O_EXCL fails on any existing name, a link included, and only EEXIST
    // leads to another try.
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        temp = fmt::format("{}{}", temp_prefix, random_suffix());
        fd = Fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return std::unexpected(path_error(shown, errno));
    }
    // All eight names were taken.
    if (!fd.valid())
        return std::unexpected(path_error(shown, EEXIST));
    // Removes the temporary name before reporting, so no failure after it was created leaves it
    // behind.
    auto failed = [&](int code) {
        ::unlinkat(folder, temp.c_str(), 0);
        return std::unexpected(path_error(shown, code));
    };
    // A umask can only take permissions away; this makes the file exactly 0600 whatever it is.
    if (::fchmod(fd.get(), 0600) != 0)
        return failed(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        return failed(errno);
    if (fd.close() != 0)
        return failed(errno);
    // renameat replaces whatever stands under the name, a link included, without following it.
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0)
        return failed(errno);
    return {};
}

// The picture ids a journal names; ids that could not be file names are left out.
std::set<std::string, std::less<>> pictures_of(const Json& journal)
{
    // The transparent comparator lets callers look ids up by string_view.
    std::set<std::string, std::less<>> ids;
    auto found = journal.find("pictures");
    if (found == journal.end() || !found->is_array())
        return ids;
    for (const auto& id : *found) {
        // Non-strings and ids that fail valid_picture_id are skipped; repeated ids collapse into
        // one.
        if (id.is_string() && valid_picture_id(id.get_ref<const std::string&>()))
            ids.insert(id.get<std::string>());
    }
    return ids;
}

std::string text_field(const Json& journal, const char* name)
{
    auto found = journal.find(name);
    return found != journal.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The path a journal records: nothing for a document that had none.
std::optional<std::string> recorded_path(const Json& journal)
{
    auto found = journal.find("path");
    // An empty path string counts as no path.
    if (found == journal.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

double saved_of(const Json& journal)
{
    auto found = journal.find("saved");
    // A missing or non-numeric "saved" gives 0, which makes the journal the oldest candidate in
    // find.
    return found != journal.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::expected<Json, std::string> parse_journal(int folder, const std::string& shown)
{
    auto text = read_capped(folder, std::string(journal_name), shown);
    if (!text)
        return std::unexpected(text.error());
    // Bad JSON yields a discarded value instead of throwing; JSON that isn't an object is refused
    // as well.
    Json journal = Json::parse(*text, nullptr, false);
    if (journal.is_discarded() || !journal.is_object())
        return std::unexpected(fmt::format("{}: not a journal", shown));
    return journal;
}

// Removes a journal's own files from its open folder — the record, its pictures and
// temporary files it left — and nothing else. unlinkat never follows a link: a link planted
// under one of these names goes, its target stays.
void remove_own_files(int folder)
{
    for (const auto& name : names_in(folder)) {
        // Only journal.json, well-formed picture names and temporary files go; slot subfolders and
        // anything else stay, so removing the key folder afterwards fails while other slots
        // remain.
        if (name == journal_name || picture_id_of(name) || name.starts_with(temp_prefix))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

std::expected<std::string, std::string> key_arg(const Request& request)
{
    auto key = shell::string_arg(request, "key");
    if (!key)
        return key;
    // The message names the command, not the rejected value.
    if (!valid_key(*key))
        return std::unexpected(fmt::format("{}: not a journal key", request.command));
    return key;
}

enum class Legacy { Allowed, Refused };

std::expected<std::string, std::string> slot_arg(const Request& request, Legacy legacy)
{
    auto slot = shell::string_arg(request, "slot");
    if (!slot)
        return slot;
    // The legacy slot passes only where the caller allows it: journal_read and journal_delete.
    if (!valid_slot(*slot) && !(legacy == Legacy::Allowed && *slot == legacy_slot))
        return std::unexpected(fmt::format("{}: not a journal slot", request.command));
    return slot;
}

std::set<std::string, std::less<>> string_set_arg(const Request& request, const char* name)
{
    std::set<std::string, std::less<>> values;
    // std::get throws when the body holds no Json; handle's catch turns that into an error reply.
    const auto& args = std::get<Json>(request.body);
    auto found = args.find(name);
    if (found == args.end() || !found->is_array())
        return values;
    for (const auto& value : *found) {
        // Entries that aren't strings are dropped without error.
        if (value.is_string())
            values.insert(value.get<std::string>());
    }
    return values;
}

// "key/slot", the name under which m_live records a journal.
std::string live_name(std::string_view key, std::string_view slot) { return fmt::format("{}/{}", key, slot); }

}  // namespace

std::string data_folder()
{
    // XDG_DATA_HOME counts only when absolute; unset or relative falls back to HOME, so
    // HOME=/home/u gives /home/u/.local/share/quiverly.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/')
        return fmt::format("{}/quiverly", data_home);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return fmt::format("{}/.local/share/quiverly", home);
    // Empty when neither variable is absolute; default_root then gives an empty root, which
    // open_root refuses.
    return {};
}

std::expected<void, std::string> make_private_folder(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return std::unexpected(fmt::format("{}: not an absolute folder", path));
    // Each missing folder on the way is made 0700, as the XDG rules ask of data folders.
    std::size_t at = 1;
    for (;;) {
        std::size_t slash = path.find('/', at);
        std::string part = path.substr(0, slash);
        // EEXIST is ignored, so existing components, links among them, are accepted; the stat
        // below follows links as well.
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(path_error(part, errno));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(path_error(path, errno));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("{}: not a folder", path));
    // Only a folder of ours is tightened: another user's folder is theirs to keep.
    if (info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0)
        return std::unexpected(path_error(path, errno));
    return {};
}

bool valid_key(std::string_view key)
{
    // Exactly 64 lowercase hex digits: two for each of the 32 bytes file_key's SHA-256 digest
    // produces.
    if (key.size() != 64)
        return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool valid_slot(std::string_view slot) { return valid_name(slot); }

std::expected<std::string, std::string> file_key(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return std::unexpected("a path can't contain a NUL character");
    // Opened without waiting: a FIFO is refused below, not waited on.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return std::unexpected(path_error(path, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(path_error(path, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", path));
    // sodium_init returns a negative value only on failure; calling it again after success is
    // harmless.
    if (sodium_init() < 0)
        return std::unexpected("the hash function could not start");
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // A 1 MiB buffer, so hashing never holds the whole file in memory.
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(path_error(path, errno));
        }
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string hex;
    // 32 bytes become 64 hex characters, the form valid_key accepts.
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

Journals::Journals(std::string root) : m_root(std::move(root)) {}

std::string Journals::default_root()
{
    std::string data = data_folder();
    // The journals live in a "recovery" folder beside recent.json in the data folder.
    return data.empty() ? std::string() : data + "/recovery";
}

namespace {

// The recovery folder itself, checked as its journals' folders are; the folders above it are
// the user's to arrange (a data folder may well be a link), and missing ones are made 0700.
std::expected<std::optional<Fd>, std::string> open_root(const std::string& root, Create create)
{
    if (root.empty())
        return std::unexpected("there is no data folder to keep journals in");
    auto slash = root.find_last_of('/');
    std::string parent = slash == 0 ? std::string("/") : root.substr(0, slash);
    // The folders above the root are made with make_private_folder, which follows links; the root
    // itself is opened with open_own_folder, which doesn't.
    if (create == Create::Yes) {
        if (auto made = make_private_folder(parent); !made)
            return std::unexpected(made.error());
    }
    Fd above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above.valid()) {
        // With Create::No a missing parent means no journals yet, not an error.
        if (errno == ENOENT && create == Create::No)
            return std::optional<Fd>();
        return std::unexpected(path_error(parent, errno));
    }
    // The root is opened by its last component, relative to its parent's descriptor.
    return open_own_folder(above.get(), root.substr(slash + 1), root, create);
}

// The folder of one journal: the slot's own, or the key's for a journal of the old layout.
struct JournalFolder {
    Fd key;
    Fd slot;
    // The slot folder when one is open, otherwise the key folder that holds a legacy journal
    // directly.
    [[nodiscard]] int fd() const { return slot.valid() ? slot.get() : key.get(); }
};

std::expected<std::optional<JournalFolder>, std::string> open_journal(int root, const std::string& root_path, std::string_view key,
    std::string_view slot, Create create)
{
    std::string key_path = fmt::format("{}/{}", root_path, key);
    auto key_folder = open_own_folder(root, std::string(key), key_path, create);
    if (!key_folder)
        return std::unexpected(key_folder.error());
    if (!*key_folder)
        return std::optional<JournalFolder>();
    // Both descriptors are kept, so the key folder stays open while the slot is used and
    // remove_journal can remove the slot through it.
    JournalFolder folder{std::move(**key_folder), Fd(-1)};
    // A legacy journal lives in the key folder itself; the slot descriptor stays -1.
    if (slot == legacy_slot)
        return std::optional<JournalFolder>(std::move(folder));
    auto slot_folder = open_own_folder(folder.key.get(), std::string(slot), fmt::format("{}/{}", key_path, slot), create);
    if (!slot_folder)
        return std::unexpected(slot_folder.error());
    if (!*slot_folder)
        return std::optional<JournalFolder>();
    folder.slot = std::move(**slot_folder);
    return std::optional<JournalFolder>(std::move(folder));
}

// The folder of the journal in `slot` of `key`, made (0700, with the recovery folder above it)
// where it is missing: where a journal and its pictures are written.
std::expected<JournalFolder, std::string> open_for_writing(const std::string& root_path, std::string_view key, std::string_view slot)
{
    auto root = open_root(root_path, Create::Yes);
    if (!root)
        return std::unexpected(root.error());
    if (!*root)
        return std::unexpected(fmt::format("{}: the folder of crash journals could not be made", root_path));
    auto folder = open_journal((*root)->get(), root_path, key, slot, Create::Yes);
    if (!folder)
        return std::unexpected(folder.error());
    if (!*folder)
        return std::unexpected(fmt::format("{}/{}/{}: the journal's folder could not be made", root_path, key, slot));
    return std::move(**folder);
}

// The journal in an open folder with the pictures it names, as read() answers.
std::expected<Json, std::string> read_whole(int folder, const std::string& shown, std::string_view slot)
{
    struct stat info {};
    // Only ENOENT means no journal; any other trouble, such as a link under the name, reaches
    // parse_journal and is reported from there.
    if (::fstatat(folder, std::string(journal_name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return Json(nullptr);
    auto journal = parse_journal(folder, fmt::format("{}/{}", shown, journal_name));
    if (!journal)
        return std::unexpected(journal.error());
    Json pictures = Json::object();
    std::uint64_t total = 0;
    // Pictures are read in sorted id order; the first one that takes their running total over
    // max_journal_size fails the whole read.
    for (const auto& id : pictures_of(*journal)) {
        auto src = read_capped(folder, picture_file(id), fmt::format("{}/{}", shown, picture_file(id)));
        if (!src)
            return std::unexpected(src.error());
        total += src->size();
        if (total > max_journal_size)
            return std::unexpected(fmt::format("{}: larger than a journal may be", shown));
        // Each picture's content goes into the answer as a JSON string under its id.
        pictures[id] = std::move(*src);
    }
    // {slot, journal, pictures: {id: content}}.
    Json answer = Json::object();
    answer["slot"] = slot;
    answer["journal"] = std::move(*journal);
    answer["pictures"] = std::move(pictures);
    return answer;
}

// The journal folders under one key's folder: each slot, and the key's own for a journal of
// the old layout.
std::vector<std::string> slots_in(int key_folder)
{
    std::vector<std::string> slots;
    for (const auto& name : names_in(key_folder)) {
        struct stat info {};
        // Only real folders, never links, whose names pass valid_slot.
        if (valid_slot(name) && ::fstatat(key_folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            slots.push_back(name);
    }
    // A regular journal.json directly in the key folder marks a legacy journal, listed after the
    // slots.
    if (size_in(key_folder, std::string(journal_name)))
        slots.emplace_back(legacy_slot);
    return slots;
}

}  // namespace

bool Journals::handles(std::string_view command)
{
    // Eight names, matching the commands handle serves below.
    static constexpr std::array<std::string_view, 8> names{
        "file_key", "journal_write", "journal_picture", "journal_find", "journal_read", "journal_list", "journal_delete", "journal_age_out"};
    return std::find(names.begin(), names.end(), command) != names.end();
}

shell::Reply Journals::handle(const Request& request)
{
    // Any std::exception thrown while serving, such as a body that isn't Json, becomes an error
    // reply naming the command.
    try {
        const std::string& command = request.command;
        if (command == "file_key") {
            auto path = shell::path_arg(request, "path");
            if (!path)
                return ErrorReply{path.error()};
            auto key = file_key(*path);
            if (!key)
                return ErrorReply{key.error()};
            return JsonReply{*key};
        }
        // Listing and ageing out span all keys, so they need no key argument.
        if (command == "journal_list")
            return JsonReply{list()};
        if (command == "journal_age_out")
            return JsonReply{age_out(std::chrono::system_clock::now())};
        // Every command from here on needs a well-formed key.
        auto key = key_arg(request);
        if (!key)
            return ErrorReply{key.error()};
        auto answer = [](std::expected<Json, std::string> result) -> Reply {
            if (!result)
                return ErrorReply{result.error()};
            return JsonReply{std::move(*result)};
        };
        if (command == "journal_find") {
            auto path = shell::optional_path_arg(request, "path");
            if (!path)
                return ErrorReply{path.error()};
            return answer(find(*key, *path, string_set_arg(request, "skip")));
        }
        // Legacy journals can be read and deleted but never written or given pictures.
        auto slot = slot_arg(request, command == "journal_read" || command == "journal_delete" ? Legacy::Allowed : Legacy::Refused);
        if (!slot)
            return ErrorReply{slot.error()};
        if (command == "journal_write") {
            const auto& args = std::get<Json>(request.body);
            auto journal = args.find("journal");
            if (journal == args.end() || !journal->is_object())
                return ErrorReply{"journal_write: the journal must be an object"};
            if (auto written = write(*key, *slot, *journal); !written)
                return ErrorReply{written.error()};
            return JsonReply{nullptr};
        }
        if (command == "journal_picture") {
            auto id = shell::string_arg(request, "id");
            if (!id)
                return ErrorReply{id.error()};
            auto src = shell::string_arg(request, "src");
            if (!src)
                return ErrorReply{src.error()};
            if (auto stored = put_picture(*key, *slot, *id, *src, string_set_arg(request, "keep")); !stored)
                return ErrorReply{stored.error()};
            return JsonReply{nullptr};
        }
        if (command == "journal_read")
            return answer(read(*key, *slot));
        if (command == "journal_delete") {
            if (auto removed = remove(*key, *slot); !removed)
                return ErrorReply{removed.error()};
            return JsonReply{nullptr};
        }
    } catch (const std::exception& error) {
        return ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
    }
    // Only a command that none of the branches above took reaches this.
    return ErrorReply{shell::unknown_command_message(request.command)};
}

std::expected<void, std::string> Journals::write(std::string_view key, std::string_view slot, const Json& journal)
{
    // The checks are repeated so callers that bypass handle get the same refusals.
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    if (!valid_slot(slot))
        return std::unexpected("not a journal slot");
    // The text alone is checked first, before any folder is made.
    std::string text = journal.dump();
    if (text.size() > max_journal_size)
        return std::unexpected(fmt::format("the journal is larger than {} MB", max_journal_size >> 20));
    std::lock_guard lock(m_mutex);
    auto folder = open_for_writing(m_root, key, slot);
    if (!folder)
        return std::unexpected(folder.error());
    const int fd = folder->fd();
    // The pictures it names count towards its size; those it no longer names go.
    auto named = pictures_of(journal);
    std::uint64_t total = text.size();
    std::vector<std::string> unused;
    // Named pictures count at their current size on disk; the others are set aside for removal.
    for (const auto& name : names_in(fd)) {
        auto id = picture_id_of(name);
        if (!id)
            continue;
        // size_in gives nothing for a link or a missing picture, which then counts as 0.
        if (named.contains(*id))
            total += size_in(fd, name).value_or(0);
        else
            unused.push_back(name);
    }
    // Nothing is written when the journal and its pictures together exceed the cap.
    if (total > max_journal_size)
        return std::unexpected(fmt::format("the journal is larger than {} MB", max_journal_size >> 20));
    std::string shown = fmt::format("{}/{}/{}/{}", m_root, key, slot, journal_name);
    if (auto written = write_private(fd, std::string(journal_name), text, shown); !written)
        return written;
    // Unused pictures are removed only after the new journal is in place, so a failure before that
    // leaves the old journal with every picture it names; failures to unlink are ignored.
    for (const auto& name : unused)
        ::unlinkat(fd, name.c_str(), 0);
    m_live.insert(live_name(key, slot));
    return {};
}

std::expected<void, std::string> Journals::put_picture(std::string_view key, std::string_view slot, std::string_view id, std::string_view src,
    const std::set<std::string, std::less<>>& keep)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    if (!valid_slot(slot))
        return std::unexpected("not a journal slot");
    if (!valid_picture_id(id))
        return std::unexpected("not a picture id");
    // The content alone is checked before any folder is made.
    if (src.size() > max_journal_size)
        return std::unexpected(fmt::format("the picture is larger than {} MB", max_journal_size >> 20));
    std::lock_guard lock(m_mutex);
    auto folder = open_for_writing(m_root, key, slot);
    if (!folder)
        return std::unexpected(folder.error());
    const int fd = folder->fd();
    // With the other pictures of the journal it is for, it must still fit.
    std::uint64_t total = src.size();
    // `keep` names the pictures the journal still uses: their sizes on disk plus this one must
    // fit. An id equal to this one is skipped, since its file is about to be replaced.
    for (const auto& other : keep) {
        if (other != id && valid_picture_id(other))
            total += size_in(fd, picture_file(other)).value_or(0);
    }
    if (total > max_journal_size)
        return std::unexpected(fmt::format("the journal's pictures are larger than {} MB", max_journal_size >> 20));
    // Writing a picture doesn't mark the journal in m_live; only write does.
    return write_private(fd, picture_file(id), src, fmt::format("{}/{}/{}/{}", m_root, key, slot, picture_file(id)));
}

std::expected<Json, std::string> Journals::read(std::string_view key, std::string_view slot)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    if (!valid_slot(slot) && slot != legacy_slot)
        return std::unexpected("not a journal slot");
    std::lock_guard lock(m_mutex);
    // With Create::No a missing root, key or slot folder reads as null, not as an error.
    auto root = open_root(m_root, Create::No);
    if (!root)
        return std::unexpected(root.error());
    if (!*root)
        return Json(nullptr);
    auto folder = open_journal((*root)->get(), m_root, key, slot, Create::No);
    if (!folder)
        return std::unexpected(folder.error());
    if (!*folder)
        return Json(nullptr);
    return read_whole((*folder)->fd(), fmt::format("{}/{}/{}", m_root, key, slot), slot);
}

std::expected<Json, std::string> Journals::find(std::string_view key, const std::optional<std::string>& path,
    const std::set<std::string, std::less<>>& skip)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    std::lock_guard lock(m_mutex);
    auto root = open_root(m_root, Create::No);
    if (!root)
        return std::unexpected(root.error());
    if (!*root)
        return Json(nullptr);
    // The key folder is opened on its own to list its slots.
    auto key_folder = open_own_folder((*root)->get(), std::string(key), fmt::format("{}/{}", m_root, key), Create::No);
    if (!key_folder)
        return std::unexpected(key_folder.error());
    if (!*key_folder)
        return Json(nullptr);
    struct Candidate {
        std::string slot;
        bool same_path;
        double saved;
    };
    std::vector<Candidate> candidates;
    bool recorded_for_path = false;
    for (const auto& slot : slots_in((*key_folder)->get())) {
        // A slot whose folder or journal can't be opened or parsed is skipped without error.
        auto folder = open_journal((*root)->get(), m_root, key, slot, Create::No);
        if (!folder || !*folder)
            continue;
        auto journal = parse_journal((*folder)->fd(), fmt::format("{}/{}/{}", m_root, key, slot));
        if (!journal)
            continue;
        // Two empty optionals compare equal, so a document without a path matches journals that
        // record none.
        bool same_path = recorded_path(*journal) == path;
        recorded_for_path = recorded_for_path || same_path;
        // A skipped slot still counts for recorded_for_path, so a skipped journal for this path
        // still hides those recorded for other paths.
        if (!skip.contains(slot))
            candidates.push_back({slot, same_path, saved_of(*journal)});
    }
    // A journal recorded for another path is offered only where none was recorded for this
    // one: then the file has moved (or been copied) since.
    std::erase_if(candidates, [&](const Candidate& c) { return recorded_for_path && !c.same_path; });
    if (candidates.empty())
        return Json(nullptr);
    // The highest "saved" wins; on a tie max_element keeps the first in slots_in's order.
    auto newest = std::max_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.saved < b.saved; });
    // Reopened after the scan: a slot that vanished meanwhile reads as null.
    auto folder = open_journal((*root)->get(), m_root, key, newest->slot, Create::No);
    if (!folder)
        return std::unexpected(folder.error());
    if (!*folder)
        return Json(nullptr);
    return read_whole((*folder)->fd(), fmt::format("{}/{}/{}", m_root, key, newest->slot), newest->slot);
}

Json Journals::list()
{
    Json entries = Json::array();
    std::lock_guard lock(m_mutex);
    auto root = open_root(m_root, Create::No);
    // Any failure to open the root gives an empty list rather than an error.
    if (!root || !*root)
        return entries;
    for (const auto& key : names_in((*root)->get())) {
        if (!valid_key(key))
            continue;
        auto key_folder = open_own_folder((*root)->get(), key, fmt::format("{}/{}", m_root, key), Create::No);
        if (!key_folder || !*key_folder)
            continue;
        for (const auto& slot : slots_in((*key_folder)->get())) {
            auto folder = open_journal((*root)->get(), m_root, key, slot, Create::No);
            if (!folder || !*folder)
                continue;
            auto journal = parse_journal((*folder)->fd(), fmt::format("{}/{}/{}", m_root, key, slot));
            if (!journal)
                continue;
            Json entry = Json::object();
            entry["key"] = key;
            entry["slot"] = slot;
            entry["name"] = text_field(*journal, "name");
            auto path = recorded_path(*journal);
            entry["path"] = path ? Json(*path) : Json(nullptr);
            auto saved = journal->find("saved");
            // "saved" is passed on as stored, or 0 when missing or not a number.
            entry["saved"] = saved != journal->end() && saved->is_number() ? *saved : Json(0);
            // True only for journals this object has written and not since deleted or aged out.
            entry["live"] = m_live.contains(live_name(key, slot));
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

namespace {

// Removes one journal's files and its folder, then the key's folder if nothing else is in it.
void remove_journal(int root, JournalFolder folder, std::string_view key, std::string_view slot)
{
    // Only the journal's own file names go; anything else keeps its folder from being removed.
    remove_own_files(folder.fd());
    if (slot != legacy_slot) {
        // The slot's descriptor is released first; the rmdir fails, silently, while anything else
        // remains inside it.
        folder.slot = Fd(-1);
        ::unlinkat(folder.key.get(), std::string(slot).c_str(), AT_REMOVEDIR);
    }
    // The key folder is removed only once empty: another slot or foreign file makes this unlinkat
    // fail, and its result is ignored.
    folder.key = Fd(-1);
    ::unlinkat(root, std::string(key).c_str(), AT_REMOVEDIR);
}

}  // namespace

std::expected<void, std::string> Journals::remove(std::string_view key, std::string_view slot)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    if (!valid_slot(slot) && slot != legacy_slot)
        return std::unexpected("not a journal slot");
    std::lock_guard lock(m_mutex);
    // Cleared before any folder is opened, so even a failed or empty delete ends the live mark.
    m_live.erase(live_name(key, slot));
    auto root = open_root(m_root, Create::No);
    if (!root)
        return std::unexpected(root.error());
    // No recovery folder means nothing to delete, which counts as success.
    if (!*root)
        return {};
    auto folder = open_journal((*root)->get(), m_root, key, slot, Create::No);
    if (!folder)
        return std::unexpected(folder.error());
    if (*folder)
        remove_journal((*root)->get(), std::move(**folder), key, slot);
    return {};
}

int Journals::age_out(std::chrono::system_clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto root = open_root(m_root, Create::No);
    if (!root || !*root)
        return 0;
    const int root_fd = (*root)->get();
    int removed = 0;
    for (const auto& key : names_in(root_fd)) {
        if (!valid_key(key))
            continue;
        auto key_folder = open_own_folder(root_fd, key, fmt::format("{}/{}", m_root, key), Create::No);
        if (!key_folder || !*key_folder)
            continue;
        for (const auto& slot : slots_in((*key_folder)->get())) {
            auto folder = open_journal(root_fd, m_root, key, slot, Create::No);
            if (!folder || !*folder)
                continue;
            // The journal's last write tells its age; a folder without one goes by its own.
            struct stat info {};
            // The age comes from journal.json's modification time, or from the folder's own when
            // the journal file is gone.
            if (::fstatat((*folder)->fd(), std::string(journal_name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
                && ::fstat((*folder)->fd(), &info) != 0)
                continue;
            // Whole seconds only; anything younger than age_limit stays.
            if (now - std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) < age_limit)
                continue;
            // A journal whose file still holds the content it was opened with stays, however
            // old: the user may come back to it. A file of the same name with other content
            // is another document now.
            if (auto journal = parse_journal((*folder)->fd(), m_root)) {
                auto path = recorded_path(*journal);
                if (path) {
                    // The file is hashed again; when it's missing or unreadable the journal goes,
                    // and when its content now hashes to another key the journal goes too.
                    auto content = file_key(*path);
                    if (content && *content == key)
                        continue;
                }
            }
            m_live.erase(live_name(key, slot));
            remove_journal(root_fd, std::move(**folder), key, slot);
            // The count becomes the journal_age_out reply.
            ++removed;
        }
    }
    return removed;
}

}  // namespace quiverly::recovery
