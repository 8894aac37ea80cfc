#include "signing/token_facts.hpp"
#include "signing/openssl_handles.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quiverly::signing {

namespace {


std::string utc_text(const ASN1_TIME* time)
{
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return "";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// The common name of a certificate's subject or issuer; the organisation when there is none.
std::string name_of(const X509_NAME* name)
{
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
        int index = X509_NAME_get_index_by_NID(name, nid, -1);
        if (index < 0)
            continue;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
        unsigned char* utf8 = nullptr;
        int size = ASN1_STRING_to_UTF8(&utf8, value);
        if (size < 0)
            continue;
        std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
        OPENSSL_free(utf8);
        return text;
    }
    return "";
}

// PKCS#11 carries an EC point as a DER OCTET STRING around the point, though some tokens give
// the bare point: both compare as the bare point.
std::span<const std::uint8_t> bare_point(std::span<const std::uint8_t> point)
{
    if (point.size() < 2 || point[0] != 0x04)
        return point;
    // 0x04 is also the uncompressed point's first byte: an OCTET STRING is told apart by a
    // length that covers exactly the rest.
    std::size_t length = point[1];
    std::size_t header = 2;
    if (length == 0x81 && point.size() > 2) {
        length = point[2];
        header = 3;
    } else if (length == 0x82 && point.size() > 3) {
        length = (std::size_t{point[2]} << 8) | point[3];
        header = 4;
    } else if (length >= 0x80) {
        return point;
    }
    return header + length == point.size() ? point.subspan(header) : point;
}

std::span<const std::uint8_t> without_leading_zeros(std::span<const std::uint8_t> number)
{
    std::size_t skip = 0;
    while (skip < number.size() && number[skip] == 0)
        ++skip;
    return number.subspan(skip);
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return std::ranges::equal(a, b); }

enum class ValueMatch { Same, Different, Unknown };

ValueMatch compare_values(const CertificateFacts& facts, const KeyObject& key)
{
    if (!key.rsa_modulus.empty() && !facts.rsa_modulus.empty())
        return same(without_leading_zeros(key.rsa_modulus), facts.rsa_modulus) ? ValueMatch::Same : ValueMatch::Different;
    if (!key.ec_point.empty() && !facts.ec_point.empty())
        return same(bare_point(key.ec_point), facts.ec_point) ? ValueMatch::Same : ValueMatch::Different;
    // A key of the other kind than the certificate's can't be its key.
    if ((!key.rsa_modulus.empty() && !facts.ec_point.empty()) || (!key.ec_point.empty() && !facts.rsa_modulus.empty()))
        return ValueMatch::Different;
    return ValueMatch::Unknown;
}

}  // namespace

std::expected<CertificateFacts, std::string> certificate_facts(std::span<const std::uint8_t> der, std::int64_t now_unix)
{
    ERR_clear_error();
    if (der.empty() || der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return std::unexpected(std::string("not a certificate"));
    const unsigned char* cursor = der.data();
    CertPtr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert) {
        ERR_clear_error();
        return std::unexpected(std::string("not a certificate"));
    }
    CertificateFacts facts;
    facts.common_name = name_of(X509_get_subject_name(cert.get()));
    facts.issuer_name = name_of(X509_get_issuer_name(cert.get()));
    const ASN1_TIME* not_before = X509_get0_notBefore(cert.get());
    const ASN1_TIME* not_after = X509_get0_notAfter(cert.get());
    facts.not_before = utc_text(not_before);
    facts.not_after = utc_text(not_after);
    std::time_t now = static_cast<std::time_t>(now_unix);
    if (X509_cmp_time(not_before, &now) > 0)
        facts.validity = Validity::NotYetValid;
    else if (X509_cmp_time(not_after, &now) < 0)
        facts.validity = Validity::Expired;
    std::uint32_t flags = X509_get_extension_flags(cert.get());
    // A certificate authority's certificate signs certificates, not documents.
    if ((flags & EXFLAG_CA) != 0 && (flags & EXFLAG_BCONS) != 0)
        facts.may_sign = false;
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(cert.get()) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
        facts.may_sign = false;

    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key != nullptr && (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"))) {
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) == 1) {
            BnPtr n(raw);
            facts.rsa_modulus.resize(static_cast<std::size_t>(BN_num_bytes(n.get())));
            BN_bn2bin(n.get(), facts.rsa_modulus.data());
        }
    } else if (key != nullptr && EVP_PKEY_is_a(key, "EC")) {
        std::size_t size = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &size) == 1) {
            facts.ec_point.resize(size);
            if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, facts.ec_point.data(), size, &size) != 1)
                facts.ec_point.clear();
        }
    }
    ERR_clear_error();
    return facts;
}

std::string unusable_reason(const CertificateFacts& facts)
{
    switch (facts.validity) {
    case Validity::Expired:
        return fmt::format("Expired on {}.", facts.not_after.substr(0, 10));
    case Validity::NotYetValid:
        return fmt::format("Not valid until {}.", facts.not_before.substr(0, 10));
    case Validity::Valid:
        break;
    }
    return "";
}

bool key_belongs(const CertificateFacts& facts, std::span<const std::uint8_t> certificate_id, const KeyObject& key)
{
    switch (compare_values(facts, key)) {
    case ValueMatch::Same:
        return true;
    case ValueMatch::Different:
        return false;
    case ValueMatch::Unknown:
        break;
    }
    return !certificate_id.empty() && same(certificate_id, key.id);
}

KeyMatch match_key(const CertificateFacts& facts, std::span<const std::uint8_t> certificate_id, std::span<const KeyObject> keys,
                   bool private_keys_hidden)
{
    for (const KeyObject& key : keys) {
        if (key.object_class == KeyObject::Class::Private && key_belongs(facts, certificate_id, key))
            return KeyMatch::Found;
        // A public key object is the private key's shadow on tokens that hide private keys
        // until a login: by its value, not merely by a shared id.
        if (key.object_class == KeyObject::Class::Public && private_keys_hidden && compare_values(facts, key) == ValueMatch::Same)
            return KeyMatch::Found;
    }
    // A token that shows nothing of its keys before a login can't be judged until then; one
    // that shows public keys has shown that this certificate's isn't among them.
    bool shows_public_keys = std::ranges::any_of(keys, [](const KeyObject& key) { return key.object_class == KeyObject::Class::Public; });
    if (private_keys_hidden && !shows_public_keys && !certificate_id.empty())
        return KeyMatch::AfterLogin;
    return KeyMatch::None;
}

}  // namespace quiverly::signing
