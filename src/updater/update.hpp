// What a feed check finds: a newer release for this platform, ready to be downloaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/config.hpp"

namespace quiverly::updater {

struct AvailableUpdate {
    std::string current_version;
    std::string version;  // SemVer form, no leading "v"
    std::string version_text;  // as the release document gave it
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    InstallMode install_mode = InstallMode::Quiet;
    std::vector<std::string> installer_args;
    // Whether the installer is to start the program again; set just before installing.
    bool relaunch = false;
};

}  // namespace quiverly::updater
