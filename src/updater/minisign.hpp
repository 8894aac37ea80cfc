// minisign public keys and signatures: parsing and Ed25519 verification (libsodium).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quiverly::updater {

inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view verification_failed = "The signature verification failed";
inline constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view unexpected_key_id = "The signature was created with a different key than the one provided";
inline constexpr std::string_view unsupported_algorithm = "This signature algorithm is not supported by this implementation";

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the bytes
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the Base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Key identifiers first, then the signature over the bytes (or their digest), then the
// global signature over the signature and the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes);

using Digest = std::array<std::uint8_t, 64>;

// The same for a prehashed ("ED") signature, given the BLAKE2b-512 digest of the bytes.
std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// BLAKE2b-512 fed piece by piece, so a package can be hashed while it downloads. libcrypto's
// BLAKE2b runs at about 1.6 times libsodium's on our machines, which decides whether hashing
// keeps up with a fast download; libsodium's serves where libcrypto offers none.
class Blake2b512 {
public:
    Blake2b512();
    void update(std::span<const std::uint8_t> bytes);
    Digest finish();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> m_context;
    alignas(64) std::array<unsigned char, 384> m_state{};
};

}  // namespace quiverly::updater
