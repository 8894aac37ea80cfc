/*
 * Decides whether a downloaded package may be installed. The Base64 key and signature texts are
 * decoded, checked as UTF-8 and parsed into minisign structures, then the package bytes are
 * checked against the signature and the signed version against the announced one. PackageVerifier
 * does the decoding in its constructor and keeps the first failure in m_error. update feeds the
 * digest of a prehashed signature, and finish reports the stored failure or runs the key-id,
 * signature and version checks in that order. verify_package runs the same three steps over one
 * buffer.
 */
#include "updater/verify.hpp"

#include <optional>

#include <fmt/format.h>

#include "updater/base64.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

namespace quiverly::updater {

// Each lead byte fixes the sequence length: 110xxxxx means two bytes, 1110xxxx three and 11110xxx
// four, while a continuation byte or 11111xxx in lead position fails.
bool valid_utf8(std::span<const std::uint8_t> s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint8_t b = s[i];
        std::size_t len;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xe0) == 0xc0) {
            len = 2;
            cp = b & 0x1f;
        } else if ((b & 0xf0) == 0xe0) {
            len = 3;
            cp = b & 0x0f;
        } else if ((b & 0xf8) == 0xf0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the buffer fails, and nothing past the end is read.
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Indexed by sequence length, this rejects overlong forms: C0 80 decodes to 0, which is
        // below 0x80 for two bytes. Lead bytes F5 to F7 pass the lead test but exceed 0x10FFFF
        // here, and ED A0 80 decodes to 0xD800, inside the surrogate range.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

namespace {

// The Base64 text of a minisign file, decoded to its text.
std::expected<std::string, std::string> decode_file_text(std::string_view base64)
{
    auto bytes = base64_decode(base64);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (!valid_utf8(*bytes))
        return std::unexpected(fmt::format(
            "The signature {} could not be decoded, please check if it is a valid base64 string. "
            "The signature must be the contents of the `.sig` file that the packaging tool writes, given as a string.",
            base64));
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view announced, bool require_signed_version)
{
    constexpr std::string_view field_name = "version:";
    std::optional<std::string_view> signed_version;
    std::size_t start = 0;
    // Takes the first tab-separated field that begins with exactly "version:"; its value is the
    // rest of that field, untrimmed.
    for (;;) {
        std::size_t tab = trusted_comment.find('\t', start);
        std::string_view field = trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with(field_name)) {
            signed_version = field.substr(field_name.size());
            break;
        }
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (!signed_version) {
        if (require_signed_version)
            return std::unexpected(std::string(
                "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
                "Re-sign and re-publish this release, or disable `requireSignedVersion`."));
        return {};
    }
    auto a = parse_version(strip_v(*signed_version));
    auto b = parse_version(strip_v(announced));
    // When both texts parse as semver after strip_v they are compared as versions, build metadata
    // included, so "v1.2.0" matches "1.2.0"; otherwise the raw texts must be identical, so a value
    // such as " 1.2.0", which does not parse, must match character for character.
    bool same = (a && b) ? *a == *b : *signed_version == announced;
    if (!same)
        return std::unexpected(fmt::format("The update was signed for version {} but the update endpoint announced version {}. "
                                           "The endpoint response may have been tampered with to force installing a different release.",
            *signed_version, announced));
    return {};
}

PackageVerifier::PackageVerifier(std::string_view signature, std::string_view public_key, std::string_view announced_version, bool require_signed_version)
    : m_announced(announced_version), m_require(require_signed_version)
{
    // The key is decoded and parsed before the signature, so when both are faulty the key's error
    // is the one reported. m_key and m_signature are assigned only after all four steps succeed.
    auto key_text = decode_file_text(public_key);
    if (!key_text) {
        m_error = key_text.error();
        return;
    }
    auto key = parse_public_key(*key_text);
    if (!key) {
        m_error = key.error();
        return;
    }
    auto sig_text = decode_file_text(signature);
    if (!sig_text) {
        m_error = sig_text.error();
        return;
    }
    auto sig = parse_signature(*sig_text);
    if (!sig) {
        m_error = sig.error();
        return;
    }
    m_key = *key;
    m_signature = std::move(*sig);
}

void PackageVerifier::update(std::span<const std::uint8_t> piece)
{
    // Pieces are ignored after a setup failure and for signatures that are not prehashed, which
    // are checked over the full bytes in finish.
    if (!m_error && m_signature.prehashed)
        m_hash.update(piece);
}

std::expected<void, std::string> PackageVerifier::finish(std::span<const std::uint8_t> bytes)
{
    if (m_error)
        return std::unexpected(*m_error);
    // The key id is compared before any cryptographic check, so a package signed with another key
    // gets unexpected_key_id rather than a verification failure.
    if (m_key.key_id != m_signature.key_id)
        return std::unexpected(std::string(unexpected_key_id));
    auto checked = m_signature.prehashed ? verify_digest(m_key, m_signature, m_hash.finish()) : verify(m_key, m_signature, bytes);
    if (!checked)
        return checked;
    return check_signed_version(m_signature.trusted_comment, m_announced, m_require);
}

std::expected<void, std::string> verify_package(std::span<const std::uint8_t> bytes, std::string_view signature, std::string_view public_key,
    std::string_view announced_version, bool require_signed_version)
{
    PackageVerifier verifier(signature, public_key, announced_version, require_signed_version);
    // The whole buffer serves both as the single piece and as `bytes`, so either kind of signature
    // is checked over the same data.
    verifier.update(bytes);
    return verifier.finish(bytes);
}

}  // namespace quiverly::updater
