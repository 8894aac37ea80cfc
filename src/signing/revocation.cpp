/*
 * Gathers what a signature needs to be checked later: from its CMS bytes it pools the carried
 * certificates, those of a timestamp token, and issuers found in the system store, then for each
 * certificate that isn't self-issued asks its OCSP servers and, failing that, its CRL distribution
 * points. Each response or CRL that checks out against the issuer is kept as DER, each certificate
 * left unconfirmed gets a failure line, and the pool and a SHA-1 key of the contents complete the
 * result. last_signature_contents supplies those contents from the file's last signature
 * dictionary.
 */
#include "signing/revocation.hpp"
#include "signing/openssl_handles.hpp"
#include "signing/verify.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string_view>

namespace quiverly::signing {

namespace {

using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, Deleter<OCSP_REQUEST_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
// These deleters release every certificate, string or point the stack holds, then the stack
// itself.
void free_certs(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<free_certs>>;
void free_strings(STACK_OF(OPENSSL_STRING) * s) { X509_email_free(s); }
using StringsPtr = std::unique_ptr<STACK_OF(OPENSSL_STRING), Deleter<free_strings>>;
void free_points(STACK_OF(DIST_POINT) * points) { sk_DIST_POINT_pop_free(points, DIST_POINT_free); }
using PointsPtr = std::unique_ptr<STACK_OF(DIST_POINT), Deleter<free_points>>;

// A signature has a handful of certificates; a hostile one isn't followed past this.
constexpr int max_certificates = 32;
// A certificate names a few addresses; only the first few are tried.
constexpr int max_addresses = 3;

// The i2d two-call pattern: a null output pointer returns the length, the second call writes and
// advances `out`. A non-positive length or a short write gives empty bytes, which callers treat as
// nothing to keep.
template <typename T, typename Encode>
Bytes der_of(T* object, Encode encode)
{
    int size = encode(object, nullptr);
    if (size <= 0)
        return {};
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    if (encode(object, &out) != size)
        return {};
    return der;
}

// The first commonName entry, as UTF-8 and cut to 200 bytes, for failure messages; a subject
// without one, or one that won't convert, is "an unnamed certificate".
std::string common_name(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0)
        return "an unnamed certificate";
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return "an unnamed certificate";
    std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(std::min(length, 200)));
    // ASN1_STRING_to_UTF8 allocated the buffer, so it is freed once copied.
    OPENSSL_free(utf8);
    return name;
}

std::string day_of(const ASN1_GENERALIZEDTIME* time)
{
    std::tm when{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &when) != 1)
        return "an unknown day";
    // struct tm counts years from 1900 and months from zero, hence the two offsets.
    return fmt::format("{:04}-{:02}-{:02}", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
}

// Such certificates end a chain; gather_validation_data asks no revocation question about them.
bool self_signed(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// Adds `cert` to `pool` unless it is there already.
void add_unique(STACK_OF(X509) * pool, X509* cert)
{
    for (int i = 0; i < sk_X509_num(pool); ++i)
        if (X509_cmp(sk_X509_value(pool, i), cert) == 0)
            return;
    // The stack keeps its own reference, taken by X509_up_ref, and a failed push gives that
    // reference back. Past max_certificates a new certificate is left out, which also bounds the
    // loop in gather_validation_data.
    if (sk_X509_num(pool) < max_certificates && X509_up_ref(cert) == 1 && sk_X509_push(pool, cert) <= 0)
        X509_free(cert);
}

void add_all(STACK_OF(X509) * pool, STACK_OF(X509) * certs)
{
    // A null `certs`, as CMS_get1_certs gives for a signature carrying none, adds nothing.
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        add_unique(pool, sk_X509_value(certs, i));
}

// The certificates of a timestamp token carried as the signer's unsigned attribute.
void add_timestamp_certificates(CMS_SignerInfo* si, STACK_OF(X509) * pool)
{
    int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (at < 0)
        return;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
    // The attribute's value is a SEQUENCE whose bytes are the token's whole DER ContentInfo; any
    // other shape, or bytes that don't parse, add nothing.
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        return;
    const unsigned char* in = value->value.sequence->data;
    CmsPtr token(d2i_CMS_ContentInfo(nullptr, &in, value->value.sequence->length));
    if (!token)
        return;
    CertsPtr certs(CMS_get1_certs(token.get()));
    add_all(pool, certs.get());
}

// The issuer of `cert`: among `pool`, else among the system's trusted certificates.
CertPtr issuer_of(X509* cert, STACK_OF(X509) * pool, X509_STORE* system)
{
    for (int i = 0; i < sk_X509_num(pool); ++i) {
        X509* candidate = sk_X509_value(pool, i);
        // The up_ref gives the returned CertPtr its own reference while the pool keeps its own.
        if (X509_check_issued(candidate, cert) == X509_V_OK && X509_up_ref(candidate) == 1)
            return CertPtr(candidate);
    }
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    X509* found = nullptr;
    // X509_STORE_CTX_get1_issuer hands back a referenced certificate, owned by the CertPtr from
    // here on.
    if (ctx && X509_STORE_CTX_init(ctx.get(), system, cert, nullptr) == 1 && X509_STORE_CTX_get1_issuer(&found, ctx.get(), cert) == 1)
        return CertPtr(found);
    return nullptr;
}

// What a look at one address found: the response or CRL kept (a revoked certificate's too,
// as the document's evidence), and why the certificate isn't good, if it isn't.
struct Checked {
    Bytes der;
    std::string failure;
};
// Nothing kept and a reason: a look that proves nothing either way.
Checked failed(std::string why) { return {{}, std::move(why)}; }

std::vector<std::string> ocsp_addresses(X509* cert)
{
    std::vector<std::string> out;
    StringsPtr urls(X509_get1_ocsp(cert));
    // At most max_addresses of the certificate's OCSP addresses, in the order its extension lists
    // them.
    for (int i = 0; urls && i < sk_OPENSSL_STRING_num(urls.get()) && static_cast<int>(out.size()) < max_addresses; ++i)
        out.emplace_back(sk_OPENSSL_STRING_value(urls.get(), i));
    return out;
}

std::vector<std::string> crl_addresses(X509* cert)
{
    std::vector<std::string> out;
    PointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        // Only a full name (type 0) carries addresses; a point named relative to the CRL issuer is
        // skipped.
        if (point->distpoint == nullptr || point->distpoint->type != 0)
            continue;
        GENERAL_NAMES* names = point->distpoint->name.fullname;
        // Only URIs are taken, and the cap of three counts across all points together.
        for (int j = 0; j < sk_GENERAL_NAME_num(names) && static_cast<int>(out.size()) < max_addresses; ++j) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type == GEN_URI)
                out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
                                 static_cast<std::size_t>(ASN1_STRING_length(name->d.uniformResourceIdentifier)));
        }
    }
    return out;
}

Checked check_ocsp(X509* cert, X509* issuer, const std::string& url, std::int64_t now, const FetchLimits& limits)
{
    OcspRequestPtr request(OCSP_REQUEST_new());
    // The CERTID identifies the certificate by SHA-1 hashes of its issuer; add0 hands it to the
    // request, so it is freed here only when it couldn't be handed over.
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
    if (!request || id == nullptr || OCSP_request_add0_id(request.get(), id) == nullptr) {
        OCSP_CERTID_free(id);
        return failed(("couldn't make the OCSP request"));
    }
    // A second, equal CERTID to find this certificate's status in the answer, since the first now
    // belongs to the request.
    OcspIdPtr wanted(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
    // A random nonce, compared with the reply's below so an answer made for another request is
    // refused.
    OCSP_request_add1_nonce(request.get(), nullptr, -1);
    Bytes body = der_of(request.get(), i2d_OCSP_REQUEST);
    auto reply = fetch(url, "application/ocsp-request", body, limits);
    if (!reply)
        return failed(fmt::format("the OCSP server {}: {}", url, reply.error()));
    const unsigned char* in = reply->data();
    OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(reply->size())));
    if (!response)
        return failed(fmt::format("the OCSP server {} didn't answer with an OCSP response", url));
    if (int status = OCSP_response_status(response.get()); status != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return failed(fmt::format("the OCSP server {} refused ({})", url, OCSP_response_status_str(status)));
    OcspBasicPtr basic(OCSP_response_get1_basic(response.get()));
    if (!basic)
        return failed(fmt::format("the OCSP server {} answered without a response", url));
    // Only a nonce that differs (0) is refused here.
    if (OCSP_check_nonce(request.get(), basic.get()) == 0)
        return failed(fmt::format("the OCSP server {} answered another request", url));
    // Signed by the issuer itself or by a responder the issuer authorised: the issuer is the
    // one trusted certificate of this check.
    StorePtr store(X509_STORE_new());
    CertsPtr issuer_only(sk_X509_new_null());
    if (!store || !issuer_only || X509_STORE_add_cert(store.get(), issuer) != 1 || X509_up_ref(issuer) != 1)
        return failed(("couldn't check the OCSP response"));
    sk_X509_push(issuer_only.get(), issuer);
    // PARTIAL_CHAIN lets the issuer anchor the check although it needn't be a self-signed root.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // The issuer is also given as the extra certificate list, so a response signed directly by it
    // is found.
    if (OCSP_basic_verify(basic.get(), issuer_only.get(), store.get(), 0) != 1) {
        ERR_clear_error();
        return failed(fmt::format("the OCSP response from {} isn't signed by the issuer or its responder", url));
    }
    int status = 0, reason = 0;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *this_update = nullptr, *next_update = nullptr;
    if (OCSP_resp_find_status(basic.get(), wanted.get(), &status, &reason, &revoked, &this_update, &next_update) != 1)
        return failed(fmt::format("the OCSP response from {} doesn't speak of this certificate", url));
    (void)now;
    // 300 seconds of leeway for the responder's clock, and -1 sets no limit on the response's age.
    if (OCSP_check_validity(this_update, next_update, 300, -1) != 1) {
        ERR_clear_error();
        return failed(fmt::format("the OCSP response from {} is out of date", url));
    }
    // The whole OCSP_RESPONSE, not just its basic part, is kept as evidence.
    Bytes der = der_of(response.get(), i2d_OCSP_RESPONSE);
    // A revoked answer still carries its DER: the caller keeps it and stops trying other
    // addresses.
    if (status == V_OCSP_CERTSTATUS_REVOKED)
        return {std::move(der), fmt::format("revoked on {}", day_of(revoked))};
    // Any other status, such as unknown, keeps nothing.
    if (status != V_OCSP_CERTSTATUS_GOOD)
        return failed(fmt::format("the OCSP server {} doesn't know the certificate", url));
    return {std::move(der), {}};
}

Checked check_crl(X509* cert, X509* issuer, const std::string& url, std::int64_t now, const FetchLimits& limits)
{
    auto reply = fetch(url, "", {}, limits);
    if (!reply)
        return failed(fmt::format("the CRL at {}: {}", url, reply.error()));
    const unsigned char* in = reply->data();
    CrlPtr crl(d2i_X509_CRL(nullptr, &in, static_cast<long>(reply->size())));
    if (!crl) {
        // A CRL served as PEM is tried when DER fails; the length is capped to fit
        // BIO_new_mem_buf's int.
        BioPtr text(BIO_new_mem_buf(reply->data(), static_cast<int>(std::min<std::size_t>(reply->size(), 1u << 30))));
        crl.reset(text ? PEM_read_bio_X509_CRL(text.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    if (!crl)
        return failed(fmt::format("{} isn't a CRL", url));
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // The CRL must name the issuer as its own issuer and verify under the issuer's public key.
    if (key == nullptr || X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0 || X509_CRL_verify(crl.get(), key) != 1) {
        ERR_clear_error();
        return failed(fmt::format("the CRL at {} isn't signed by the issuer", url));
    }
    // Five minutes' leeway for the issuer's clock, as OCSP responses get.
    std::time_t at = static_cast<std::time_t>(now);
    std::time_t leeway = at + 300;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
    // X509_cmp_time gives -1 for earlier and 1 for later: the CRL is refused when its lastUpdate
    // is more than 300 s past `now`, or its nextUpdate, if given, is before `now`. With `now` at
    // 1000, a lastUpdate of 1200 passes and 1400 fails.
    if (X509_cmp_time(X509_CRL_get0_lastUpdate(crl.get()), &leeway) > 0 || (next != nullptr && X509_cmp_time(next, &at) < 0))
        return failed(fmt::format("the CRL at {} is out of date", url));
    Bytes der = der_of(crl.get(), i2d_X509_CRL);
    X509_REVOKED* entry = nullptr;
    // Looks the certificate up by issuer and serial among the CRL's entries; found means revoked,
    // and the CRL is kept either way.
    if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1)
        return {std::move(der), fmt::format("revoked on {}", day_of(X509_REVOKED_get0_revocationDate(entry)))};
    return {std::move(der), {}};
}

}  // namespace

std::expected<Bytes, std::string> last_signature_contents(std::span<const std::uint8_t> pdf)
{
    std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    // The last /ByteRange marks the latest signature; its /Contents must come before that object's
    // "endobj".
    std::size_t range = text.rfind("/ByteRange");
    if (range == std::string_view::npos)
        return std::unexpected(std::string("The file has no signature."));
    std::size_t end = text.find("endobj", range);
    std::size_t at = text.find("/Contents", range);
    if (at == std::string_view::npos || at > end)
        return std::unexpected(std::string("The signature has no contents."));
    at = text.find('<', at);
    std::size_t close = at == std::string_view::npos ? at : text.find('>', at);
    if (close == std::string_view::npos || close > end)
        return std::unexpected(std::string("The signature has no contents."));
    // The span given runs from "<" to ">", both included.
    auto contents = decode_hex_string(pdf.subspan(at, close - at + 1));
    if (!contents)
        return std::unexpected(std::string("The signature has no contents."));
    return std::move(*contents);
}

std::expected<GatheredValidationData, std::string> gather_validation_data(std::span<const std::uint8_t> contents, std::int64_t now_unix,
                                                                          const FetchLimits& limits)
{
    const unsigned char* in = contents.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(contents.size())));
    if (!cms)
        return std::unexpected(std::string("The signature can't be read."));
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // Only a signature with a single signer is handled.
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1)
        return std::unexpected(std::string("The signature doesn't have exactly one signer."));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);

    CertsPtr pool(sk_X509_new_null());
    CertsPtr carried(CMS_get1_certs(cms.get()));
    add_all(pool.get(), carried.get());
    add_timestamp_certificates(si, pool.get());
    StorePtr system(X509_STORE_new());
    // The system store's default locations supply issuers the signature doesn't carry.
    if (!pool || !system || X509_STORE_set_default_paths(system.get()) != 1)
        return std::unexpected(std::string("The certificates can't be looked at."));
    // Clears whatever loading the store left on libcrypto's error queue, so later failures report
    // only their own.
    ERR_clear_error();

    GatheredValidationData data;
    // Issuers found outside the signature join the pool (and the document's certificates).
    for (int i = 0; i < sk_X509_num(pool.get()); ++i) {
        // sk_X509_num is re-read on every pass, so issuers appended by add_unique below are
        // checked in turn, up to max_certificates.
        X509* cert = sk_X509_value(pool.get(), i);
        if (self_signed(cert))
            continue;
        CertPtr issuer = issuer_of(cert, pool.get(), system.get());
        if (!issuer) {
            data.failures.push_back({common_name(cert), "its issuer's certificate isn't known"});
            continue;
        }
        // Added before this certificate is checked, so an issuer that isn't a root gets its own
        // turn later in this loop.
        add_unique(pool.get(), issuer.get());
        std::string why;
        bool found = false;
        // Records one address's look: any evidence goes into `into`, while `found` and `why`
        // reflect only the latest look. Returns true to stop trying on a good answer or a
        // revocation, whose failure text starts with "revoked".
        auto take = [&](Checked checked, std::vector<Bytes>& into) {
            if (!checked.der.empty())
                into.push_back(std::move(checked.der));
            found = checked.failure.empty();
            why = std::move(checked.failure);
            return found || why.starts_with("revoked");
        };
        bool settled = false;
        for (const auto& url : ocsp_addresses(cert))
            if ((settled = take(check_ocsp(cert, issuer.get(), url, now_unix, limits), data.ocsp_responses)))
                break;
        // CRLs are tried only when no OCSP answer settled the question, so a revoked OCSP answer
        // is final.
        if (!settled)
            for (const auto& url : crl_addresses(cert))
                if (take(check_crl(cert, issuer.get(), url, now_unix, limits), data.crls))
                    break;
        // The failure is the last address's reason; an empty `why` with nothing found can only
        // mean no address was listed.
        if (!found)
            data.failures.push_back({common_name(cert), why.empty() ? "it names no OCSP server or CRL" : why});
    }
    // Every pooled certificate, issuers taken from the system included, goes out as DER.
    for (int i = 0; i < sk_X509_num(pool.get()); ++i)
        data.certificates.push_back(der_of(sk_X509_value(pool.get(), i), i2d_X509));

    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(contents.data(), contents.size(), sha1, &length, EVP_sha1(), nullptr) != 1)
        return std::unexpected(std::string("The signature can't be hashed."));
    // Upper-case hex of the SHA-1 of the contents: 20 bytes give 40 digits, the key PAdES uses for
    // a signature's VRI entry.
    for (unsigned int i = 0; i < length; ++i)
        data.vri += fmt::format("{:02X}", sha1[i]);
    ERR_clear_error();
    return data;
}

}  // namespace quiverly::signing
