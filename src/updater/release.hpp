// The release document an endpoint serves, and the choice of this platform's package.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/semver.hpp"

namespace quiverly::updater {

struct PlatformEntry {
    std::string url;
    std::string signature;  // Base64 of a .minisig file
};

struct ReleaseDocument {
    Version version;  // leading "v"s removed
    std::string version_text;  // as given, for the signed-version rule
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, checked
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Parses and checks a release document: JSON object, `version` (or `name`) required,
// keys not listed ignored, a key given twice is an error.
std::expected<ReleaseDocument, std::string> parse_release(std::string_view json_text);

// The first candidate key with an entry (per-platform form), or the top-level package
// (single-package form).
std::expected<PlatformEntry, std::string> select_platform(const ReleaseDocument& release, const std::vector<std::string>& candidates);

// An RFC 3339 date-time ("2025-01-31T12:00:00Z", "…+02:00", fractions allowed); the
// error is the reason the text is not one.
std::expected<void, std::string> check_rfc3339(std::string_view text);

// Content-Length as an unsigned decimal number with an optional leading "+"; anything
// else counts as no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace quiverly::updater
