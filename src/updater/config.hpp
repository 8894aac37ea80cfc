// The updater's settings, fixed when the program is built (the `updater` entry of the
// application's configuration), and the checks made when an update client is built.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
    InstallMode install_mode = InstallMode::Quiet;
    std::vector<std::string> installer_args;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
};

// Reads the JSON text of the `updater` entry. The flags are accepted in camelCase and in
// dashed spelling; giving one flag in both spellings is an error, as is an unknown mode.
std::expected<UpdaterConfig, std::string> parse_config(std::string_view json_text);

}  // namespace quiverly::updater
