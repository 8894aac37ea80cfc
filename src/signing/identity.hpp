// A signing identity: the private key, its certificate and the chain that came with it, as
// opened from a PKCS#12 file (.p12, .pfx) with its password.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// libcrypto's key object, named without its header.
struct evp_pkey_st;

namespace quiverly::signing {

using Bytes = std::vector<std::uint8_t>;

// PKCS#12 files are small; anything larger than this is refused before it is parsed.
inline constexpr std::uint64_t max_identity_file_size = std::uint64_t{4} << 20;

// What the page is told about an opened identity (nothing secret).
struct IdentityInfo {
    std::string common_name;
    // ISO 8601 in UTC: "2026-12-13T20:00:00Z".
    std::string not_before;
    std::string not_after;
};

// The way an open failed; the message is a sentence for the user either way.
enum class OpenFailure { WrongPassword, Unusable };
struct OpenError {
    OpenFailure kind;
    std::string message;
};

// Holds the key only as long as the object lives: freeing the key clears its secret parts.
// Move-only; the libcrypto objects stay behind the pimpl so no OpenSSL header leaks out.
class Identity {
public:
    // Opens `file` (its bytes; `name` is what the messages call it) with `password`.
    // Refuses a file that isn't PKCS#12, a wrong password, a file without a key or without a
    // certificate, a key that isn't the certificate's, a certificate outside its validity
    // period at `now_unix` and one whose key usage excludes signing.
    static std::expected<Identity, OpenError> open(std::span<const std::uint8_t> file, std::string_view password,
                                                    std::string_view name, std::int64_t now_unix);
    // A key that signs elsewhere (on a smart card or token): libcrypto's key object, whose
    // private operations ask the token, with what must live as long as it does, and the
    // token's own account of the last failure ("The card was removed…"), preferred over
    // libcrypto's. `certificates` are DER: the signer's first, then its chain.
    struct ForeignKey {
        evp_pkey_st* key = nullptr;  // one reference, given over
        std::shared_ptr<void> owner;
        std::function<std::string()> last_failure;
        // For an RSA key that allows only RSA-PSS: makes the signature itself, over `data` (the
        // signed attributes), with SHA-256, MGF1 with SHA-256 and a 32-byte salt.
        std::function<std::expected<Bytes, std::string>(std::span<const std::uint8_t> data)> sign_pss = nullptr;
    };
    static std::expected<Identity, std::string> adopt(ForeignKey key, std::span<const Bytes> certificates, IdentityInfo info);

    Identity(Identity&&) noexcept;
    Identity& operator=(Identity&&) noexcept;
    ~Identity();

    [[nodiscard]] const IdentityInfo& info() const { return m_info; }

    // A CMS SignedData (DER), detached, over the concatenation of `pieces`: SHA-256, the
    // signing certificate (v2) attribute of CAdES, the certificate and its chain included.
    // An RSA-PSS key signs with RSASSA-PSS (SHA-256, MGF1 with SHA-256, a 32-byte salt), and
    // the signer's algorithm says so with those parameters.
    [[nodiscard]] std::expected<Bytes, std::string> sign_detached(std::span<const std::span<const std::uint8_t>> pieces) const;

    struct Keys;

private:
    Identity(std::unique_ptr<Keys> keys, IdentityInfo info);
    std::unique_ptr<Keys> m_keys;
    IdentityInfo m_info;
};

// Clears a secret in place (a password, a file's bytes), so no copy of it is left in memory
// the allocator hands out again.
void wipe(std::string& secret);
void wipe(std::span<std::uint8_t> secret);

}  // namespace quiverly::signing
