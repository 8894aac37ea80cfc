// What the certificate chooser says about a certificate found on a token or in the
// certificate store: who it names, who issued it, when it is valid, whether it may sign, and
// whether the token holds its private key. Plain rules over the certificate's DER and the key
// objects the token shows; the token code gathers them, the commands pass them on.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "signing/identity.hpp"

namespace quiverly::signing {

enum class Validity { Valid, NotYetValid, Expired };

struct CertificateFacts {
    std::string common_name;
    std::string issuer_name;
    // ISO 8601 in UTC, as IdentityInfo has them.
    std::string not_before;
    std::string not_after;
    Validity validity = Validity::Valid;
    // False when a key usage extension leaves out both digital signature and non-repudiation.
    bool may_sign = true;
    // The certificate's public key, for matching key objects: an RSA modulus (big-endian,
    // without leading zeros) or an EC point (uncompressed, as the certificate carries it).
    Bytes rsa_modulus;
    Bytes ec_point;
};

// Reads a certificate (DER) at `now_unix`. Fails on anything that isn't one certificate.
std::expected<CertificateFacts, std::string> certificate_facts(std::span<const std::uint8_t> der, std::int64_t now_unix);

// The reason a certificate can't be chosen ("Expired on 2026-01-31."), or empty when it can.
std::string unusable_reason(const CertificateFacts& facts);

// A key object on a token, as far as the token shows it without a login.
struct KeyObject {
    enum class Class { Private, Public };
    Class object_class = Class::Private;
    Bytes id;
    // RSA keys show their modulus; EC public keys their point (CKA_EC_POINT, usually wrapped
    // in a DER OCTET STRING). Empty when the token doesn't say.
    Bytes rsa_modulus;
    Bytes ec_point;
};

enum class KeyMatch {
    // A key on the token is this certificate's: by its public value, or by the id the
    // certificate shares with a private key whose value the token doesn't show.
    Found,
    // The token hides its private keys until a login and shows no public keys either: the
    // key may be there (the certificate has an id for it); signing finds out.
    AfterLogin,
    None,
};

// Whether the token holding `keys` (and `certificate_id`, the certificate object's CKA_ID)
// has the private key of the certificate whose facts are given. `private_keys_hidden` is true
// for a token that requires a login before it shows private objects.
KeyMatch match_key(const CertificateFacts& facts, std::span<const std::uint8_t> certificate_id, std::span<const KeyObject> keys,
                   bool private_keys_hidden);

// True when `key` (a private key object, after a login) is the certificate's.
bool key_belongs(const CertificateFacts& facts, std::span<const std::uint8_t> certificate_id, const KeyObject& key);

}  // namespace quiverly::signing
