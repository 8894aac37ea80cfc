// Which PKCS#11 modules (card drivers) the system has configured, read the way p11-kit reads
// them: one "<name>.module" file per driver in the user's folder
// ($XDG_CONFIG_HOME/pkcs11/modules), then the system's (/etc/pkcs11/modules), then the
// packages' (/usr/share/p11-kit/modules); a file in an earlier folder hides a later one of
// the same name. Read here rather than through p11-kit's own loader so that every driver that
// fails to load can be named to the user, not only the last.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::signing {

struct ModuleEntry {
    // The file's name without ".module": how the user and p11-kit call the driver.
    std::string name;
    // As the file gives it: absolute, or a name p11-kit looks up in its module folder.
    std::string path;
};

// The module a configuration file describes, or nothing when the file names none, is a
// trust-policy module (certificates of authorities, no keys) or is turned off for `program`
// by its enable-in / disable-in lists.
std::optional<std::string> module_path_from_config(std::string_view text, std::string_view program);

// The folders, the user's first. The user's folder is left out in a program running with
// raised privileges (set-user-id), as p11-kit does.
std::vector<std::filesystem::path> module_config_folders();

// The configured modules of `folders`, by name, each name once (the first folder's wins).
std::vector<ModuleEntry> configured_modules(const std::vector<std::filesystem::path>& folders, std::string_view program);

}  // namespace quiverly::signing
