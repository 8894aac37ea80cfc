// Certificates on smart cards and tokens (through the PKCS#11 drivers the system has
// configured for p11-kit) and in the user's shared NSS certificate database (through NSS's own
// software token, read-only), and their keys opened for one signing. The key never leaves its
// token: signing hands the token the digest to sign. No GTK; plain C++ over PKCS#11 and
// libcrypto, called from a thread of its own (a card can take seconds to answer).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/identity.hpp"
#include "signing/token_facts.hpp"

namespace quiverly::signing {

// Where a row says a certificate from the NSS database lives.
inline constexpr std::string_view certificate_store_label = "This computer's certificate store";

// One certificate the chooser shows.
struct TokenCertificate {
    // Names it to `Tokens::open`: the same in every listing while its card stays in.
    std::string id;
    CertificateFacts facts;
    // The token's label, or the certificate store's.
    std::string location;
    // Why it can't be chosen (expired, not yet valid); empty when it can.
    std::string reason;
};

struct TokenListing {
    // Usable ones first, then by name.
    std::vector<TokenCertificate> certificates;
    // Card readers with no card in them, by their description.
    std::vector<std::string> empty_readers;
    // "The card driver <module> couldn't be loaded.", one per driver that failed.
    std::vector<std::string> failures;
};

enum class LoginFailure { WrongPin, Locked, Removed, Other };
struct LoginError {
    LoginFailure kind;
    std::string message;
};

inline constexpr std::string_view wrong_pin_message = "That PIN wasn't accepted.";
inline constexpr std::string_view final_try_message = "Careful: one try left before the card locks.";
inline constexpr std::string_view locked_message = "The card is locked: too many wrong PINs.";
inline constexpr std::string_view removed_message = "The card was removed before the signature was made; nothing was saved.";
inline constexpr std::string_view pin_pad_message = "Enter the PIN on the card reader.";

struct Module;
struct Location;

// A token's key, opened for one signing: a session on the token, logged in once the PIN is
// given. Closing (destroying) it logs out and closes the session. Its operations may come from
// more than one thread; they take turns.
class TokenKey {
public:
    ~TokenKey();
    TokenKey(const TokenKey&) = delete;
    TokenKey& operator=(const TokenKey&) = delete;

    // The token's label, for "PIN for <label>".
    [[nodiscard]] const std::string& label() const { return m_label; }
    // The reader has a PIN pad: logins take no PIN here.
    [[nodiscard]] bool pin_pad() const { return m_pin_pad; }
    // The token wants a login before it signs (and it hasn't had one yet).
    [[nodiscard]] bool needs_login() const;
    // The key asks for the PIN again at each signature; known once logged in.
    [[nodiscard]] bool always_authenticate() const;

    // Logs in with `pin` (ignored with a PIN pad, and by a token that wants no login) and
    // finds the certificate's private key.
    // The PIN is wiped whatever the outcome.
    std::expected<void, LoginError> login(std::string& pin);
    // The PIN for the next signature of an always-authenticate key, kept until that signature
    // (or until the key is closed) and then wiped. Takes the text and wipes the caller's copy.
    void give_signature_pin(std::string& pin);

    // An identity that signs with this key and carries the certificate and its chain (from the
    // same token, the certificate store and the system's trusted certificates). It keeps this
    // key open while it lives.
    std::expected<Identity, std::string> identity(std::int64_t now_unix);

    // For the key's libcrypto methods: the token signs `input` with `mechanism`; `pss_sha256`
    // gives an RSA-PSS mechanism its parameters (SHA-256, MGF1 with SHA-256, a 32-byte salt).
    std::expected<Bytes, std::string> sign(unsigned long mechanism, std::span<const std::uint8_t> input, bool pss_sha256 = false);
    // Why the last signature failed, in the user's words; empty when it didn't.
    [[nodiscard]] std::string last_failure() const;

    struct Private;
    explicit TokenKey(std::unique_ptr<Private> state);

private:
    std::unique_ptr<Private> m;
    std::string m_label;
    bool m_pin_pad = false;
    std::weak_ptr<TokenKey> m_self;
    friend class Tokens;
};

class Tokens {
public:
    struct Options {
        // Where p11-kit's module files are read; `module_config_folders()` when empty.
        std::vector<std::filesystem::path> module_folders;
        // The NSS database folder (holding cert9.db and key4.db); ~/.pki/nssdb when unset.
        std::optional<std::filesystem::path> nss_database;
        // NSS's software token; found in the library folder when empty.
        std::string softokn;
        // How the module files' enable-in / disable-in lists name this program.
        std::string program = "quiverly";
    };
    explicit Tokens(Options options);
    ~Tokens();
    Tokens(const Tokens&) = delete;
    Tokens& operator=(const Tokens&) = delete;

    // Loads the drivers the first time, then lists every card and the certificate store.
    TokenListing list(std::int64_t now_unix);

    // Opens the key of a certificate the last listing offered; a sentence for the user on
    // failure (the card taken out since, the certificate no longer there).
    std::expected<std::shared_ptr<TokenKey>, std::string> open(std::string_view id);

private:
    void load();

    Options m_options;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::vector<std::shared_ptr<Module>> m_modules;
    std::vector<std::string> m_failures;
    std::vector<std::pair<std::string, std::shared_ptr<Location>>> m_offered;
};

}  // namespace quiverly::signing
