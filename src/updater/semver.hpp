// Semantic versions (semver.org 2.0): strict parsing, precedence, printing.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // dot-separated identifiers after "+"

    [[nodiscard]] std::string to_string() const;
};

// "1.2.3", "1.2.3-rc.1+build.5"; no leading "v", no spaces, no leading zeros in numbers.
std::expected<Version, std::string> parse_version(std::string_view text);

// Precedence: major, minor, patch, then pre-release (a version without one is higher),
// then build metadata as the last tie-break, so only equal texts compare equal.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

// The text without any number of leading "v" characters.
std::string_view strip_v(std::string_view text);

}  // namespace quiverly::updater
