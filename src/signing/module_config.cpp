/*
 * Reads p11-kit's module files: module_config_folders lists where to look, configured_modules
 * reads each folder's "*.module" files in name order, and module_path_from_config turns one file's
 * "key: value" lines into a driver path, or nothing when the driver doesn't apply to `program`.
 * The `seen` set of names is shared across all folders, which is how an earlier folder's file
 * hides a later folder's file of the same name.
 */
#include "signing/module_config.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/auxv.h>
#include <system_error>

namespace quiverly::signing {

namespace {

// A module file is a handful of lines; a folder, a handful of files.
constexpr std::uintmax_t max_config_size = 64 * 1024;
// Only the first this many ".module" files a folder lists are collected; the rest are never read.
constexpr std::size_t max_files_per_folder = 256;

// Strips spaces, tabs and carriage returns from both ends, so lines ending in "\r\n" parse like
// "\n" ones; an all-blank text gives an empty view.
std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Whether the comma-separated `list` names `program`, each item trimmed before comparing:
// "firefox, quiverly" names "quiverly". An empty list names nothing.
bool list_names(std::string_view list, std::string_view program)
{
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (trim(list.substr(0, comma)) == program)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string> module_path_from_config(std::string_view text, std::string_view program)
{
    std::optional<std::string> path;
    std::optional<std::string_view> enable_in;
    std::optional<std::string_view> disable_in;
    bool trust_policy = false;
    // Blank lines, "#" comments and lines without a colon are skipped, and a key given twice keeps
    // its last value; the checks below run only after every line is read, so their order in the
    // file doesn't matter.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view key = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (key == "module")
            path = std::string(value);
        else if (key == "enable-in")
            enable_in = value;
        else if (key == "disable-in")
            disable_in = value;
        else if (key == "trust-policy")
            trust_policy = value == "yes" || value == "true";
    }
    if (!path || path->empty() || trust_policy)
        return std::nullopt;
    // A disable-in list that names the program turns the module off even when enable-in names it
    // too.
    if (enable_in && !list_names(*enable_in, program))
        return std::nullopt;
    if (disable_in && list_names(*disable_in, program))
        return std::nullopt;
    return path;
}

std::vector<std::filesystem::path> module_config_folders()
{
    std::vector<std::filesystem::path> folders;
    // AT_SECURE is nonzero in a program running with raised privileges, so the environment isn't
    // read at all then.
    if (getauxval(AT_SECURE) == 0) {
        // XDG_CONFIG_HOME counts only when absolute; otherwise HOME/.config is used, and a
        // relative or missing HOME leaves no user folder.
        if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
            folders.emplace_back(std::filesystem::path(config) / "pkcs11" / "modules");
        else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
            folders.emplace_back(std::filesystem::path(home) / ".config" / "pkcs11" / "modules");
    }
    folders.emplace_back("/etc/pkcs11/modules");
    folders.emplace_back("/usr/share/p11-kit/modules");
    return folders;
}

std::vector<ModuleEntry> configured_modules(const std::vector<std::filesystem::path>& folders, std::string_view program)
{
    std::vector<ModuleEntry> modules;
    std::set<std::string, std::less<>> seen;
    for (const auto& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // A missing or unreadable folder sets `error` and yields no files; an error partway
        // through the listing keeps the files found so far.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".module")
                files.push_back(it->path());
            if (files.size() >= max_files_per_folder)
                break;
        }
        std::ranges::sort(files);
        for (const auto& file : files) {
            std::string name = file.stem().string();
            // A user's file of the same name replaces the system's, even one that turns it off.
            if (!seen.insert(name).second)
                continue;
            // The name was claimed above before this check, so a same-named file that isn't
            // regular or exceeds 64 KiB still hides the later folders' file while adding no entry
            // itself.
            if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > max_config_size || error)
                continue;
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Two files naming the same driver would list its cards twice.
            if (auto path = module_path_from_config(text, program);
                path && std::ranges::none_of(modules, [&](const ModuleEntry& entry) { return entry.path == *path; }))
                modules.push_back({std::move(name), std::move(*path)});
        }
    }
    return modules;
}

}  // namespace quiverly::signing
