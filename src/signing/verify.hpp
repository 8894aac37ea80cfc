// Checking the signatures a PDF carries: whether the signed bytes still match each signature
// (CMS over its two byte ranges), who signed, and whether the signer's certificate chains to
// someone this computer trusts at the time of signing, with revocation judged from the data
// the document itself carries (/DSS, and the signature's own archived revocation data).
// Plain C++ over libcrypto; no GTK.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signing/identity.hpp"

namespace quiverly::signing {

// What one check may cost: a document with more signatures is checked up to this many, and a
// signature larger than this, or carrying more certificates, can't be read.
inline constexpr std::size_t max_checked_signatures = 64;
inline constexpr std::size_t max_signature_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_signature_certificates = 32;
// Validation data from the document (/DSS): each item and all of them together.
inline constexpr std::size_t max_validation_items = 256;
inline constexpr std::size_t max_validation_item_bytes = std::size_t{1} << 20;

// `length` bytes from `offset` of the file as it was opened; an error once it has changed.
using ReadRange = std::function<std::expected<Bytes, std::string>(std::uint64_t offset, std::uint64_t length)>;

// The document's own validation data, DER each.
struct ValidationData {
    std::vector<Bytes> certificates;
    std::vector<Bytes> crls;
    std::vector<Bytes> ocsp_responses;
};

struct SignatureToCheck {
    // /ByteRange: [start1 length1 start2 length2].
    std::array<std::uint64_t, 4> byte_range{};
    // The signature dictionary's /M, in Unix seconds, when it has one.
    std::optional<std::int64_t> claimed_time;
};

struct SignerFacts {
    std::string common_name;
    std::string organisation;
    std::string issuer_common_name;
    // One line each: "CN = Test Signer, O = Example".
    std::string subject;
    std::string issuer;
    // ISO 8601 in UTC.
    std::string not_before;
    std::string not_after;
    // SHA-256 of the DER, lowercase hexadecimal.
    std::string fingerprint;
    Bytes der;
};

enum class Integrity {
    // The signed bytes match the signature.
    Valid,
    // The signature reads, but the bytes it covers (or its own signed attributes) don't match.
    Mismatch,
    // Malformed, outside the bounds, or not a kind of signature this checks.
    Unreadable,
};

enum class Trust { Trusted, Unknown, Expired };

enum class Revocation {
    NotChecked,
    // Checked against the document's own data and found good at the time of signing.
    Good,
    Revoked,
};

enum class TimeBasis { Timestamp, Claimed, Now };

struct SignatureVerdict {
    Integrity integrity = Integrity::Unreadable;
    // Why, in a few words, when the integrity isn't Valid (for the log and the tests).
    std::string problem;
    std::optional<SignerFacts> signer;
    // Common names from the signer's issuer up to the trust anchor, when the chain is built.
    std::vector<std::string> chain;
    // The signing-time attribute, else /M.
    std::optional<std::int64_t> claimed_time;
    // A timestamp token's time and its authority's name, when one is present and checks out.
    std::optional<std::int64_t> timestamp_time;
    std::string timestamp_authority;
    // The time the chain was judged at, and where it came from.
    std::int64_t checked_at = 0;
    TimeBasis basis = TimeBasis::Now;
    Trust trust = Trust::Unknown;
    Revocation revocation = Revocation::NotChecked;
    std::optional<std::int64_t> revoked_on;
    // A document timestamp (/SubFilter /ETSI.RFC3161) rather than a signature.
    bool document_timestamp = false;
};

// The certificates a check trusts: OpenSSL's default paths (which honour SSL_CERT_FILE and
// SSL_CERT_DIR) and those the user chose (DER each).
struct TrustAnchors {
    bool system = true;
    std::vector<Bytes> user;
};

// Checks each signature over the file `read` reads (`file_size` bytes as opened), in order, at
// most max_checked_signatures of them. An error only when the file itself can't be read
// (changed on disk); a bad signature is a verdict.
std::expected<std::vector<SignatureVerdict>, std::string> verify_signatures(const ReadRange& read, std::uint64_t file_size,
                                                                            std::span<const SignatureToCheck> signatures,
                                                                            const ValidationData& validation, const TrustAnchors& anchors,
                                                                            std::int64_t now_unix);

// Reads the system's trusted certificates now, so that the first check doesn't wait for them
// (they are read once and kept until their file changes). Safe from any thread.
void prepare_system_trust();

// A PDF hex string, "<" hex digits (white space allowed) ">", as its bytes (the hole between a
// signature's two ranges); nullopt when it isn't one.
std::optional<Bytes> decode_hex_string(std::span<const std::uint8_t> text);

// The facts of a DER certificate, or why it isn't one.
std::expected<SignerFacts, std::string> signer_facts(std::span<const std::uint8_t> der);

}  // namespace quiverly::signing
