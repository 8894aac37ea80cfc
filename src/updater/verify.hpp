// The check a downloaded package must pass before it may be installed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace quiverly::updater {

// `signature` and `public_key` are Base64 texts of a .minisig file and of a minisign
// public-key file; `announced_version` is the release document's version as given.
std::expected<void, std::string> verify_package(std::span<const std::uint8_t> bytes, std::string_view signature, std::string_view public_key,
    std::string_view announced_version, bool require_signed_version);

// verify_package while the package arrives: a prehashed signature's digest is taken piece
// by piece as the bytes come, so little is left to do once the last one is in. Faults in
// the signature or key texts are reported by `finish`, as verify_package would report them.
class PackageVerifier {
public:
    PackageVerifier(std::string_view signature, std::string_view public_key, std::string_view announced_version, bool require_signed_version);
    void update(std::span<const std::uint8_t> piece);
    // `bytes` are all the pieces together (used by signatures that are not prehashed).
    std::expected<void, std::string> finish(std::span<const std::uint8_t> bytes);

private:
    std::optional<std::string> m_error;
    PublicKey m_key;
    Signature m_signature;
    Blake2b512 m_hash;
    std::string m_announced;
    bool m_require = false;
};

// The trusted comment's "version:" field (tab-separated fields) against the announced version.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view announced_version, bool require_signed_version);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace quiverly::updater
