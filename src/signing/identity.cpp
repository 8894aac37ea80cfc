#include "signing/identity.hpp"
#include "signing/openssl_handles.hpp"

#include <ctime>
#include <mutex>
#include <fmt/format.h>
#include <limits>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quiverly::signing {

namespace {

using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// No issuer writes more than a few hundred thousand iterations; a count far above that is a
// damaged or hostile file that would hold the opening thread for minutes.
constexpr long max_iterations = 1'000'000;

// The iteration count a password-based algorithm asks for (PKCS#12's own PBE, or PBES2 with
// PBKDF2); 0 for an algorithm that names none, and max_iterations + 1 for one that can't be
// read (too large to be a long, say).
long iterations_of(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE || value == nullptr)
        return 0;
    ASN1_TYPE parameter{};
    parameter.type = type;
    parameter.value.sequence = static_cast<ASN1_STRING*>(const_cast<void*>(value));
    auto count = [](const ASN1_INTEGER* iter) {
        long n = iter ? ASN1_INTEGER_get(iter) : 0;
        return n < 0 ? max_iterations + 1 : n;
    };
    if (OBJ_obj2nid(oid) == NID_pbes2) {
        std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM_free>> pbes2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), &parameter)));
        if (!pbes2 || !pbes2->keyfunc || OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2 || !pbes2->keyfunc->parameter)
            return 0;
        std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM_free>> kdf(
            static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
        return kdf ? count(kdf->iter) : 0;
    }
    std::unique_ptr<PBEPARAM, Deleter<PBEPARAM_free>> pbe(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), &parameter)));
    return pbe ? count(pbe->iter) : 0;
}

using SafeBags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype([](STACK_OF(PKCS12_SAFEBAG)* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); })>;

// True when a bag list (and the lists nested in it, to a small depth) asks for no more work
// than allowed: each shrouded key's encryption is read before anything is decrypted.
bool bags_reasonable(const STACK_OF(PKCS12_SAFEBAG)* bags, int depth = 0)
{
    if (depth > 4)
        return false;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        int nid = PKCS12_SAFEBAG_get_nid(bag);
        if (nid == NID_pkcs8ShroudedKeyBag) {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            if (algorithm && iterations_of(algorithm) > max_iterations)
                return false;
        } else if (nid == NID_safeContentsBag && !bags_reasonable(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) {
            return false;
        }
    }
    return true;
}

using AuthSafes = std::unique_ptr<STACK_OF(PKCS7), decltype([](STACK_OF(PKCS7)* safes) { sk_PKCS7_pop_free(safes, PKCS7_free); })>;

// Reads every iteration count the file asks for before any key is derived from the password:
// the MAC's, each encrypted part's, and each shrouded key's. Keys inside an encrypted part are
// seen only once that part is decrypted, with a count already checked (`pass` given then).
bool work_reasonable(const PKCS12* p12, const char* pass, int pass_length)
{
    const ASN1_INTEGER* mac_iterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &mac_iterations, p12);
    if (mac_iterations && (ASN1_INTEGER_get(mac_iterations) < 0 || ASN1_INTEGER_get(mac_iterations) > max_iterations))
        return false;
    AuthSafes safes(PKCS12_unpack_authsafes(p12));
    if (!safes)
        return true;  // PKCS12_parse refuses it with its own message
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data) {
            SafeBags bags(PKCS12_unpack_p7data(safe));
            if (bags && !bags_reasonable(bags.get()))
                return false;
        } else if (nid == NID_pkcs7_encrypted) {
            if (!safe->d.encrypted || !safe->d.encrypted->enc_data || !safe->d.encrypted->enc_data->algorithm)
                continue;
            if (iterations_of(safe->d.encrypted->enc_data->algorithm) > max_iterations)
                return false;
            if (pass == nullptr)
                continue;
            SafeBags bags(PKCS12_unpack_p7encdata(safe, pass, pass_length));
            if (bags && !bags_reasonable(bags.get()))
                return false;
        }
    }
    return true;
}

void free_chain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }
using ChainPtr = std::unique_ptr<STACK_OF(X509), Deleter<free_chain>>;

// The first reason libcrypto gave, for messages that would otherwise say nothing; the queue
// is emptied so the next operation starts clean.
std::string crypto_reason()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fmt::format("error {:#x}", code);
}

std::string utc_text(const ASN1_TIME* time)
{
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return "";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// The day alone, for messages: "2026-12-13".
std::string day_text(const ASN1_TIME* time) { return utc_text(time).substr(0, 10); }

std::string common_name(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        // No common name: the whole subject, one line, so the signer still has a name.
        BioPtr out(BIO_new(BIO_s_mem()));
        if (!out || X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
            return "";
        char* data = nullptr;
        long size = BIO_get_mem_data(out.get(), &data);
        return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : "";
    }
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    int size = ASN1_STRING_to_UTF8(&utf8, value);
    if (size < 0)
        return "";
    std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return name;
}

// Files exported by older tools (and by Windows before 2019) encrypt with RC2 or RC4, which
// OpenSSL 3 keeps in its legacy provider. It is loaded, next to the default one, the first time
// such a file is met: true when both are there.
bool load_legacy_algorithms()
{
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded = OSSL_PROVIDER_load(nullptr, "default") != nullptr && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
        ERR_clear_error();
    });
    return loaded;
}

}  // namespace

struct Identity::Keys {
    KeyPtr key;
    CertPtr cert;
    ChainPtr chain;
    // For a key on a token: what its operations go through (the key only points at it).
    std::shared_ptr<void> key_owner = nullptr;
    std::function<std::string()> key_failure = nullptr;
    std::function<std::expected<Bytes, std::string>(std::span<const std::uint8_t>)> sign_pss = nullptr;
    // Signs with RSASSA-PSS rather than PKCS#1 v1.5.
    bool pss = false;
};

void wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void wipe(std::span<std::uint8_t> secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
}

Identity::Identity(std::unique_ptr<Keys> keys, IdentityInfo info) : m_keys(std::move(keys)), m_info(std::move(info)) {}
Identity::Identity(Identity&&) noexcept = default;
Identity& Identity::operator=(Identity&&) noexcept = default;
Identity::~Identity() = default;

std::expected<Identity, OpenError> Identity::open(std::span<const std::uint8_t> file, std::string_view password,
                                                  std::string_view name, std::int64_t now_unix)
{
    auto unusable = [](std::string message) { return std::unexpected(OpenError{OpenFailure::Unusable, std::move(message)}); };
    ERR_clear_error();
    if (file.size() > max_identity_file_size || file.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return unusable(fmt::format("{} is too large to be a certificate file.", name));
    const unsigned char* cursor = file.data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(file.size())));
    if (!p12) {
        ERR_clear_error();
        return unusable(fmt::format("{} isn't a PKCS#12 certificate file (.p12 or .pfx).", name));
    }
    if (password.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::unexpected(OpenError{OpenFailure::WrongPassword, fmt::format("That password doesn't open {}.", name)});
    // Before any key is derived: a count no issuer writes is refused at once.
    const std::string unreasonable = "This certificate file asks for an unreasonable amount of work to open; it may be damaged.";
    if (!work_reasonable(p12.get(), nullptr, 0)) {
        ERR_clear_error();
        return unusable(unreasonable);
    }
    // libcrypto wants a NUL-terminated password; this copy is wiped on every way out.
    std::string pass(password);
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { wipe(s); }
    } wipe_pass{pass};
    // Keys inside encrypted parts are seen only once those are decrypted (with counts checked).
    if (!work_reasonable(p12.get(), pass.c_str(), static_cast<int>(pass.size()))) {
        ERR_clear_error();
        return unusable(unreasonable);
    }
    ERR_clear_error();

    // A file with an integrity MAC says directly whether the password is right. An empty
    // password may have been taken as none when the file was made.
    if (PKCS12_mac_present(p12.get()) == 1 && PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) != 1 &&
        !(pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)) {
        ERR_clear_error();
        return std::unexpected(OpenError{OpenFailure::WrongPassword, fmt::format("That password doesn't open {}.", name)});
    }
    EVP_PKEY* raw_key = nullptr;
    X509* raw_cert = nullptr;
    STACK_OF(X509)* raw_chain = nullptr;
    bool parsed = PKCS12_parse(p12.get(), pass.c_str(), &raw_key, &raw_cert, &raw_chain) == 1;
    if (!parsed && PKCS12_mac_present(p12.get()) == 1 && load_legacy_algorithms()) {
        // The password is right (the MAC said so): the contents may use a legacy cipher.
        ERR_clear_error();
        parsed = PKCS12_parse(p12.get(), pass.c_str(), &raw_key, &raw_cert, &raw_chain) == 1;
    }
    if (!parsed) {
        unsigned long code = ERR_peek_last_error();
        std::string reason = crypto_reason();
        // Without a MAC a wrong password shows only as contents that won't decrypt.
        if (PKCS12_mac_present(p12.get()) != 1 && ERR_GET_LIB(code) == ERR_LIB_PKCS12)
            return std::unexpected(OpenError{OpenFailure::WrongPassword, fmt::format("That password doesn't open {}.", name)});
        return unusable(fmt::format("{} can't be read: {}.", name, reason));
    }
    auto keys = std::make_unique<Keys>(Keys{KeyPtr(raw_key), CertPtr(raw_cert), ChainPtr(raw_chain)});
    if (!keys->key)
        return unusable(fmt::format("{} holds no private key, so it can't sign.", name));
    if (!keys->cert)
        return unusable(fmt::format("{} holds no certificate for its private key.", name));
    if (X509_check_private_key(keys->cert.get(), keys->key.get()) != 1) {
        ERR_clear_error();
        return unusable(fmt::format("The private key in {} doesn't belong to its certificate.", name));
    }
    keys->pss = EVP_PKEY_is_a(keys->key.get(), "RSA-PSS") == 1;
    std::time_t now = static_cast<std::time_t>(now_unix);
    const ASN1_TIME* not_before = X509_get0_notBefore(keys->cert.get());
    const ASN1_TIME* not_after = X509_get0_notAfter(keys->cert.get());
    if (X509_cmp_time(not_before, &now) > 0)
        return unusable(fmt::format("The certificate in {} isn't valid until {}.", name, day_text(not_before)));
    if (X509_cmp_time(not_after, &now) < 0)
        return unusable(fmt::format("The certificate in {} expired on {}.", name, day_text(not_after)));
    // Key usage, when the certificate restricts it, must allow signatures (digital signature
    // or non-repudiation, as document signing certificates mark it).
    if ((X509_get_extension_flags(keys->cert.get()) & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(keys->cert.get()) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
        return unusable(fmt::format("The certificate in {} isn't allowed to sign: its key usage excludes signatures.", name));
    IdentityInfo info{common_name(keys->cert.get()), utc_text(not_before), utc_text(not_after)};
    return Identity(std::move(keys), std::move(info));
}

std::expected<Identity, std::string> Identity::adopt(ForeignKey foreign, std::span<const Bytes> certificates, IdentityInfo info)
{
    KeyPtr key(foreign.key);
    if (!key || certificates.empty())
        return std::unexpected(std::string("The certificate or its key is missing."));
    auto keys = std::make_unique<Keys>(Keys{std::move(key), nullptr, ChainPtr(sk_X509_new_null()), std::move(foreign.owner),
                                            std::move(foreign.last_failure), std::move(foreign.sign_pss)});
    keys->pss = keys->sign_pss != nullptr || EVP_PKEY_is_a(keys->key.get(), "RSA-PSS") == 1;
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        const unsigned char* cursor = certificates[i].data();
        CertPtr cert(d2i_X509(nullptr, &cursor, static_cast<long>(certificates[i].size())));
        if (!cert) {
            ERR_clear_error();
            if (i == 0)
                return std::unexpected(std::string("The certificate can't be read."));
            continue;
        }
        if (i == 0)
            keys->cert = std::move(cert);
        else if (keys->chain && sk_X509_push(keys->chain.get(), cert.get()) > 0)
            (void)cert.release();
    }
    if (X509_check_private_key(keys->cert.get(), keys->key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(std::string("The key on the card doesn't belong to the certificate."));
    }
    return Identity(std::move(keys), std::move(info));
}

namespace {

// RSASSA-PSS-params (RFC 4055) for SHA-256, MGF1 with SHA-256 and a 32-byte salt; the trailer
// field keeps its default.
constexpr std::array<std::uint8_t, 54> pss_sha256_parameters{
    0x30, 0x34, 0xa0, 0x0f, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05,
    0x00, 0xa1, 0x1c, 0x30, 0x1a, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08, 0x30, 0x0d,
    0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0xa2, 0x03, 0x02, 0x01, 0x20};
constexpr int pss_salt_length = 32;

// Names RSASSA-PSS with those parameters as the signer's signature algorithm.
bool set_pss_algorithm(CMS_SignerInfo* si)
{
    X509_ALGOR* algorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &algorithm);
    std::unique_ptr<ASN1_STRING, Deleter<ASN1_STRING_free>> parameters(ASN1_STRING_new());
    if (algorithm == nullptr || !parameters ||
        ASN1_STRING_set(parameters.get(), pss_sha256_parameters.data(), static_cast<int>(pss_sha256_parameters.size())) != 1 ||
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, parameters.get()) != 1)
        return false;
    (void)parameters.release();
    return true;
}

// PAdES baseline signatures carry the signing time in the signature dictionary's /M, and the
// profile forbids the CMS signing-time attribute. This libcrypto adds one whenever it signs the
// attributes itself, so they are completed and signed here instead, once (a card whose key
// wants its PIN at each signature is asked only once): the content type and the digest of the
// signed bytes join what the signer already has, and the signature is made over their DER as a
// SET OF (sorted, as DER asks) with SHA-256.
std::expected<void, std::string> sign_attributes(CMS_SignerInfo* si, const Identity::Keys& keys, std::span<const std::uint8_t> digest)
{
    EVP_PKEY* key = keys.key.get();
    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(), static_cast<int>(digest.size())) != 1)
        return std::unexpected("attributes");
    std::vector<Bytes> encoded;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, i);
        int size = i2d_X509_ATTRIBUTE(attribute, nullptr);
        if (size <= 0)
            return std::unexpected("attributes");
        Bytes der(static_cast<std::size_t>(size));
        unsigned char* out = der.data();
        if (i2d_X509_ATTRIBUTE(attribute, &out) != size)
            return std::unexpected("attributes");
        encoded.push_back(std::move(der));
    }
    std::sort(encoded.begin(), encoded.end());
    std::size_t length = 0;
    for (const auto& der : encoded)
        length += der.size();
    Bytes set{0x31};
    if (length < 0x80) {
        set.push_back(static_cast<std::uint8_t>(length));
    } else {
        Bytes digits;
        for (std::size_t n = length; n > 0; n >>= 8)
            digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xff));
        set.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
        set.insert(set.end(), digits.begin(), digits.end());
    }
    for (const auto& der : encoded)
        set.insert(set.end(), der.begin(), der.end());

    if (keys.pss && !set_pss_algorithm(si))
        return std::unexpected("signature algorithm");
    Bytes signature;
    std::size_t size = 0;
    if (keys.sign_pss) {
        auto made = keys.sign_pss(set);
        if (!made)
            return std::unexpected(made.error());
        signature = std::move(*made);
        size = signature.size();
    } else {
        std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1)
            return std::unexpected("signature");
        if (keys.pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
                         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pss_salt_length) != 1))
            return std::unexpected("RSA-PSS parameters");
        if (EVP_DigestSign(ctx.get(), nullptr, &size, set.data(), set.size()) != 1)
            return std::unexpected("signature");
        signature.resize(size);
        if (EVP_DigestSign(ctx.get(), signature.data(), &size, set.data(), set.size()) != 1)
            return std::unexpected("signature");
    }
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    if (value == nullptr || ASN1_OCTET_STRING_set(value, signature.data(), static_cast<int>(size)) != 1)
        return std::unexpected("signature");
    return {};
}

}  // namespace

std::expected<Bytes, std::string> Identity::sign_detached(std::span<const std::span<const std::uint8_t>> pieces) const
{
    ERR_clear_error();
    auto failed = [this](std::string_view what) {
        if (m_keys->key_failure)
            if (std::string reason = m_keys->key_failure(); !reason.empty()) {
                ERR_clear_error();
                return std::unexpected(std::move(reason));
            }
        return std::unexpected(fmt::format("Signing failed ({}: {}).", what, crypto_reason()));
    };
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_CADES | CMS_NOSMIMECAP | CMS_PARTIAL;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return failed("CMS");
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), m_keys->cert.get(), m_keys->key.get(), EVP_sha256(), flags);
    if (si == nullptr)
        return failed("signer");
    for (int i = 0; m_keys->chain && i < sk_X509_num(m_keys->chain.get()); ++i)
        if (CMS_add1_cert(cms.get(), sk_X509_value(m_keys->chain.get(), i)) != 1)
            return failed("certificate chain");
    // The digest is taken over the pieces as they are written, without joining them.
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        return failed("digest");
    for (auto piece : pieces)
        if (EVP_DigestUpdate(md.get(), piece.data(), piece.size()) != 1)
            return failed("digest");
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(md.get(), digest.data(), &digest_size) != 1)
        return failed("digest");
    if (auto signed_ = sign_attributes(si, *m_keys, std::span(digest.data(), digest_size)); !signed_)
        return failed(signed_.error());
    int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (size <= 0)
        return failed("encoding");
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    if (i2d_CMS_ContentInfo(cms.get(), &out) != size)
        return failed("encoding");
    return der;
}

}  // namespace quiverly::signing
