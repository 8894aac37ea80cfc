#include "documents/recovery.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "documents/files.hpp"

namespace quiverly::recovery {

namespace fs = std::filesystem;
using shell::ErrorReply;
using shell::Json;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

namespace {

constexpr std::string_view journal_name = "journal.json";
constexpr std::string_view picture_suffix = ".picture";

// An owned descriptor, closed on every path out.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string path_error(std::string_view path, int code) { return fmt::format("{}: {}", path, files::os_error_text(code)); }

// Picture ids become file names: short, and nothing that could step out of the folder.
bool valid_picture_id(std::string_view id)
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

// A small file of ours, read whole only when it is a regular file within the size cap.
std::expected<std::string, std::string> read_capped(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(path_error(path, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", path));
    if (static_cast<std::uint64_t>(info.st_size) > max_journal_size)
        return std::unexpected(fmt::format("{}: larger than a journal may be", path));
    auto bytes = files::read_file(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (bytes->size() > max_journal_size)
        return std::unexpected(fmt::format("{}: larger than a journal may be", path));
    return std::string(bytes->begin(), bytes->end());
}

// Written through the host's write path (a temporary file renamed into place, so a crash
// mid-write leaves the previous journal whole), then readable by this user alone. The
// folder is 0700 already, so the moment before the chmod exposes nothing.
std::expected<void, std::string> write_private(const std::string& path, std::string_view text)
{
    files::Bytes bytes(text.begin(), text.end());
    if (auto written = files::write_file(path, bytes); !written)
        return written;
    if (::chmod(path.c_str(), 0600) != 0)
        return std::unexpected(path_error(path, errno));
    return {};
}

std::expected<Json, std::string> parse_journal(const std::string& path)
{
    auto text = read_capped(path);
    if (!text)
        return std::unexpected(text.error());
    Json journal = Json::parse(*text, nullptr, false);
    if (journal.is_discarded() || !journal.is_object())
        return std::unexpected(fmt::format("{}: not a journal", path));
    return journal;
}

// The picture ids a journal names; ids that could not be file names are left out.
std::set<std::string, std::less<>> pictures_of(const Json& journal)
{
    std::set<std::string, std::less<>> ids;
    auto found = journal.find("pictures");
    if (found == journal.end() || !found->is_array())
        return ids;
    for (const auto& id : *found) {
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

std::expected<std::string, std::string> key_arg(const Request& request)
{
    auto key = shell::string_arg(request, "key");
    if (!key)
        return key;
    if (!valid_key(*key))
        return std::unexpected(fmt::format("{}: not a journal key", request.command));
    return key;
}

}  // namespace

std::string data_folder()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/')
        return fmt::format("{}/quiverly", data_home);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return fmt::format("{}/.local/share/quiverly", home);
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
    if (key.size() != 64)
        return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::expected<std::string, std::string> file_key(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return std::unexpected("a path can't contain a NUL character");
    // Opened without waiting: a FIFO is refused below, not waited on.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0)
        return std::unexpected(path_error(path, errno));
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0)
        return std::unexpected(path_error(path, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", path));
    if (sodium_init() < 0)
        return std::unexpected("the hash function could not start");
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd.fd, buffer.data(), buffer.size());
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
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

Journals::Journals(std::string root) : m_root(std::move(root)) {}

std::string Journals::default_root()
{
    std::string data = data_folder();
    return data.empty() ? std::string() : data + "/recovery";
}

std::string Journals::folder_of(std::string_view key) const { return fmt::format("{}/{}", m_root, key); }

namespace {

// The recovery folder and one journal's folder in it, both 0700 (tightened if they were not).
std::expected<void, std::string> make_journal_folder(const std::string& root, const std::string& folder)
{
    if (auto made = make_private_folder(root); !made)
        return made;
    return make_private_folder(folder);
}

}  // namespace

bool Journals::handles(std::string_view command)
{
    static constexpr std::array<std::string_view, 7> names{
        "file_key", "journal_write", "journal_picture", "journal_read", "journal_list", "journal_delete", "journal_age_out"};
    for (auto name : names) {
        if (command == name)
            return true;
    }
    return false;
}

shell::Reply Journals::handle(const Request& request)
{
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
        if (command == "journal_list")
            return JsonReply{list()};
        if (command == "journal_age_out")
            return JsonReply{age_out(std::chrono::system_clock::now())};
        auto key = key_arg(request);
        if (!key)
            return ErrorReply{key.error()};
        if (command == "journal_write") {
            const auto& args = std::get<Json>(request.body);
            auto journal = args.find("journal");
            if (journal == args.end() || !journal->is_object())
                return ErrorReply{"journal_write: the journal must be an object"};
            if (auto written = write(*key, *journal); !written)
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
            if (auto stored = put_picture(*key, *id, *src); !stored)
                return ErrorReply{stored.error()};
            return JsonReply{nullptr};
        }
        if (command == "journal_read") {
            auto journal = read(*key);
            if (!journal)
                return ErrorReply{journal.error()};
            return JsonReply{std::move(*journal)};
        }
        if (command == "journal_delete") {
            if (auto removed = remove(*key); !removed)
                return ErrorReply{removed.error()};
            return JsonReply{nullptr};
        }
    } catch (const std::exception& error) {
        return ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
    }
    return ErrorReply{shell::unknown_command_message(request.command)};
}

std::expected<void, std::string> Journals::write(std::string_view key, const Json& journal)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    if (m_root.empty())
        return std::unexpected("there is no data folder to keep journals in");
    std::string text = journal.dump();
    std::string folder = folder_of(key);
    std::lock_guard lock(m_mutex);
    // The pictures it names count towards its size; those it no longer names go.
    auto named = pictures_of(journal);
    std::uint64_t total = text.size();
    std::vector<fs::path> unused;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (entry.extension() != picture_suffix)
            continue;
        if (named.contains(entry.stem().string())) {
            std::error_code size_error;
            auto size = fs::file_size(entry, size_error);
            if (!size_error)
                total += size;
        } else {
            unused.push_back(entry);
        }
    }
    if (total > max_journal_size)
        return std::unexpected(fmt::format("the journal is larger than {} MB", max_journal_size >> 20));
    if (auto made = make_journal_folder(m_root, folder); !made)
        return made;
    if (auto written = write_private(fmt::format("{}/{}", folder, journal_name), text); !written)
        return written;
    for (const auto& entry : unused)
        fs::remove(entry, error);
    m_live.insert(std::string(key));
    return {};
}

std::expected<void, std::string> Journals::put_picture(std::string_view key, std::string_view id, std::string_view src)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    if (!valid_picture_id(id))
        return std::unexpected("not a picture id");
    if (src.size() > max_journal_size)
        return std::unexpected(fmt::format("the picture is larger than {} MB", max_journal_size >> 20));
    if (m_root.empty())
        return std::unexpected("there is no data folder to keep journals in");
    std::string folder = folder_of(key);
    std::lock_guard lock(m_mutex);
    if (auto made = make_journal_folder(m_root, folder); !made)
        return made;
    return write_private(fmt::format("{}/{}{}", folder, id, picture_suffix), src);
}

std::expected<Json, std::string> Journals::read(std::string_view key)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    std::string folder = folder_of(key);
    std::string path = fmt::format("{}/{}", folder, journal_name);
    std::lock_guard lock(m_mutex);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return Json(nullptr);
    auto journal = parse_journal(path);
    if (!journal)
        return std::unexpected(journal.error());
    Json pictures = Json::object();
    std::uint64_t total = 0;
    for (const auto& id : pictures_of(*journal)) {
        auto src = read_capped(fmt::format("{}/{}{}", folder, id, picture_suffix));
        if (!src)
            return std::unexpected(src.error());
        total += src->size();
        if (total > max_journal_size)
            return std::unexpected(fmt::format("{}: larger than a journal may be", folder));
        pictures[id] = std::move(*src);
    }
    Json answer = Json::object();
    answer["journal"] = std::move(*journal);
    answer["pictures"] = std::move(pictures);
    return answer;
}

Json Journals::list()
{
    Json entries = Json::array();
    if (m_root.empty())
        return entries;
    std::lock_guard lock(m_mutex);
    std::error_code error;
    for (fs::directory_iterator it(m_root, error), end; !error && it != end; it.increment(error)) {
        std::string key = it->path().filename().string();
        if (!valid_key(key))
            continue;
        auto journal = parse_journal(fmt::format("{}/{}", it->path().string(), journal_name));
        if (!journal)
            continue;
        Json entry = Json::object();
        entry["key"] = key;
        entry["name"] = text_field(*journal, "name");
        std::string path = text_field(*journal, "path");
        entry["path"] = path.empty() ? Json(nullptr) : Json(path);
        auto saved = journal->find("saved");
        entry["saved"] = saved != journal->end() && saved->is_number() ? *saved : Json(0);
        entry["live"] = m_live.contains(key);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<void, std::string> Journals::remove(std::string_view key)
{
    if (!valid_key(key))
        return std::unexpected("not a journal key");
    std::lock_guard lock(m_mutex);
    m_live.erase(std::string(key));
    std::error_code error;
    fs::remove_all(folder_of(key), error);
    if (error)
        return std::unexpected(fmt::format("{}: {}", folder_of(key), error.message()));
    return {};
}

int Journals::age_out(std::chrono::system_clock::time_point now)
{
    if (m_root.empty())
        return 0;
    std::lock_guard lock(m_mutex);
    int removed = 0;
    std::error_code error;
    std::vector<fs::path> old;
    for (fs::directory_iterator it(m_root, error), end; !error && it != end; it.increment(error)) {
        if (!valid_key(it->path().filename().string()))
            continue;
        // The journal's last write tells its age; a folder without one goes by its own.
        std::string journal_path = fmt::format("{}/{}", it->path().string(), journal_name);
        struct stat info {};
        if (::lstat(journal_path.c_str(), &info) != 0 && ::lstat(it->path().c_str(), &info) != 0)
            continue;
        auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - written < age_limit)
            continue;
        // A journal whose file is still there stays, however old: the user may come back to it.
        if (auto journal = parse_journal(journal_path)) {
            std::string path = text_field(*journal, "path");
            struct stat file {};
            if (!path.empty() && ::stat(path.c_str(), &file) == 0)
                continue;
        }
        old.push_back(it->path());
    }
    for (const auto& folder : old) {
        std::error_code remove_error;
        fs::remove_all(folder, remove_error);
        if (!remove_error) {
            m_live.erase(folder.filename().string());
            ++removed;
        }
    }
    return removed;
}

}  // namespace quiverly::recovery
