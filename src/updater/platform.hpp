// Where the running program stands: operating system, architecture, installer kind, and
// the release document's platform keys and request URL that follow from them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::updater {

struct Target {
    std::string os;              // "linux", "darwin" or "windows"
    std::string arch;            // "x86", "x86_64", "arm" or "aarch64"
    std::string installer_kind;  // recorded when the program was packaged; empty when unknown
};

// The target this program was built for; fails with the unsupported-OS or -architecture text.
std::expected<Target, std::string> current_target();

// "windows-x86_64-nsis", then "windows-x86_64"; only the second for an unknown installer kind.
std::vector<std::string> candidate_keys(const Target& target);

// ["a", "b"]: the keys as a bracketed, comma-separated list of quoted strings.
std::string format_key_list(const std::vector<std::string>& keys);

// The endpoint with its eight placeholders (percent-encoded ones first) replaced.
std::string request_url(std::string_view endpoint, std::string_view current_version, const Target& target);

}  // namespace quiverly::updater
