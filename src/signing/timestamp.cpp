/*
 * Builds RFC 3161 timestamp requests, checks the replies and attaches the tokens to CMS
 * signatures. timestamp_request hashes the data with SHA-256, draws a random nonce and encodes the
 * request. fetch_timestamp posts that request and hands the reply to check_timestamp_reply. The
 * reply must be checked against the same TimestampRequest, because its imprint and nonce are
 * compared. timestamp_signature chains the steps: signature_value gives the bytes a signature
 * timestamp covers, a token is fetched over them, and add_signature_timestamp stores it as an
 * unsigned attribute.
 */
#include "signing/timestamp.hpp"
#include "signing/openssl_handles.hpp"

#include <fmt/format.h>
#include <memory>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

namespace quiverly::signing {

namespace {

using TsReqPtr = std::unique_ptr<TS_REQ, Deleter<TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, Deleter<TS_RESP_free>>;
using ImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>>;

// Two-pass DER encoding: the first call with a null output only reports the size, and the second
// writes and advances `out`. If the second call writes a different count than the first reported,
// the result is treated as a failure rather than returned truncated.
template <typename T, typename Encode>
std::expected<Bytes, std::string> encoded(T* object, Encode encode)
{
    int size = encode(object, nullptr);
    if (size <= 0)
        return std::unexpected(std::string("couldn't encode"));
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    if (encode(object, &out) != size)
        return std::unexpected(std::string("couldn't encode"));
    return der;
}

// Gives the magnitude big-endian with no leading zero bytes, and empty if conversion fails. The
// request's nonce never starts with a zero byte, so a matching nonce keeps all 8 bytes here and
// compares equal.
Bytes integer_bytes(const ASN1_INTEGER* value)
{
    BnPtr number(ASN1_INTEGER_to_BN(value, nullptr));
    if (!number)
        return {};
    Bytes out(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), out.data());
    return out;
}

// Trailing bytes after the ContentInfo are rejected, so the input must be exactly one DER
// structure.
std::expected<CmsPtr, std::string> parse_cms(std::span<const std::uint8_t> der)
{
    const unsigned char* in = der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(der.size())));
    if (!cms || in != der.data() + der.size())
        return std::unexpected(std::string("the signature is not a CMS structure"));
    return cms;
}

// The returned SignerInfo belongs to `cms` and is only valid while that handle lives.
std::expected<CMS_SignerInfo*, std::string> only_signer(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1)
        return std::unexpected(std::string("the signature doesn't have exactly one signer"));
    return sk_CMS_SignerInfo_value(signers, 0);
}

}  // namespace

std::expected<TimestampRequest, std::string> timestamp_request(std::span<const std::uint8_t> data)
{
    std::span<const std::uint8_t> one[] = {data};
    return timestamp_request(one);
}

std::expected<TimestampRequest, std::string> timestamp_request(std::span<const std::span<const std::uint8_t>> pieces)
{
    TimestampRequest request;
    // SHA-256 gives 32 bytes; the `length != 32` check below guards that size.
    request.imprint.resize(32);
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> hash(EVP_MD_CTX_new());
    bool hashed = hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1;
    // Updating piece by piece equals hashing their concatenation. `hashed` short-circuits, so
    // nothing is fed to the context after a failure.
    for (auto piece : pieces)
        hashed = hashed && EVP_DigestUpdate(hash.get(), piece.data(), piece.size()) == 1;
    if (!hashed || EVP_DigestFinal_ex(hash.get(), request.imprint.data(), &length) != 1 || length != 32)
        return std::unexpected(std::string("couldn't hash the data"));
    request.nonce.resize(8);
    if (RAND_bytes(request.nonce.data(), static_cast<int>(request.nonce.size())) != 1)
        return std::unexpected(std::string("no random nonce"));
    // Clearing the top bit keeps the INTEGER positive, and setting 0x40 keeps the first byte
    // nonzero, so all 8 bytes survive the round trip. For example, 0xC3 becomes 0x43 and 0x05
    // becomes 0x45.
    request.nonce[0] = static_cast<std::uint8_t>((request.nonce[0] & 0x7f) | 0x40);  // positive, full width

    TsReqPtr req(TS_REQ_new());
    ImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorPtr algorithm(X509_ALGOR_new());
    BnPtr number(BN_bin2bn(request.nonce.data(), static_cast<int>(request.nonce.size()), nullptr));
    IntegerPtr nonce(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
    // Version 1 is the only RFC 3161 request version. cert_req asks the authority to include its
    // certificate, which check_timestamp_reply later requires in the token.
    if (!req || !imprint || !algorithm || !nonce || X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), request.imprint.data(), static_cast<int>(request.imprint.size())) != 1 ||
        TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 || TS_REQ_set_nonce(req.get(), nonce.get()) != 1 ||
        TS_REQ_set_cert_req(req.get(), 1) != 1)
        return std::unexpected(std::string("couldn't make the timestamp request"));
    auto der = encoded(req.get(), i2d_TS_REQ);
    if (!der)
        return std::unexpected(der.error());
    request.der = std::move(*der);
    return request;
}

std::expected<Bytes, std::string> check_timestamp_reply(std::span<const std::uint8_t> reply, const TimestampRequest& request)
{
    // Clears stale errors so that any failure here leaves only this parse's errors on the queue.
    ERR_clear_error();
    const unsigned char* in = reply.data();
    TsRespPtr response(d2i_TS_RESP(nullptr, &in, static_cast<long>(reply.size())));
    if (!response || in != reply.data() + reply.size())
        return std::unexpected(std::string("the reply is not a timestamp response"));
    TS_STATUS_INFO* info = TS_RESP_get_status_info(response.get());
    // Status 0 (granted) and 1 (granted with modifications) are accepted. A missing status info
    // becomes -1 and is treated as a refusal.
    long status = info ? ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)) : -1;
    if (status != 0 && status != 1) {
        std::string text;
        if (const STACK_OF(ASN1_UTF8STRING)* texts = info ? TS_STATUS_INFO_get0_text(info) : nullptr; texts && sk_ASN1_UTF8STRING_num(texts) > 0) {
            const ASN1_UTF8STRING* first = sk_ASN1_UTF8STRING_value(texts, 0);
            // Only the first status text is reported, cut to at most 200 bytes.
            text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(first)), static_cast<std::size_t>(std::min(ASN1_STRING_length(first), 200)));
        }
        return std::unexpected(text.empty() ? fmt::format("the server refused (status {})", status) : fmt::format("the server refused: {}", text));
    }
    TS_TST_INFO* tst = TS_RESP_get_tst_info(response.get());
    PKCS7* token = TS_RESP_get_token(response.get());
    if (tst == nullptr || token == nullptr)
        return std::unexpected(std::string("the reply holds no token"));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst);
    X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    ASN1_OCTET_STRING* digest = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
    // The token must name SHA-256 and carry exactly the imprint that was sent.
    if (algorithm == nullptr || digest == nullptr || OBJ_obj2nid(algorithm->algorithm) != NID_sha256 ||
        Bytes(ASN1_STRING_get0_data(digest), ASN1_STRING_get0_data(digest) + ASN1_STRING_length(digest)) != request.imprint)
        return std::unexpected(std::string("the token is for other data"));
    const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(tst);
    // A token without a nonce is rejected, even though the request always carried one.
    if (nonce == nullptr || integer_bytes(nonce) != request.nonce)
        return std::unexpected(std::string("the token doesn't answer this request (its nonce differs)"));

    // The token is re-encoded and parsed as CMS, so that its signature can be checked through the
    // CMS API.
    auto token_der = encoded(token, i2d_PKCS7);
    if (!token_der)
        return std::unexpected(std::string("the token can't be read"));
    // The token's own signature, under the certificate it carries (which the request asked for).
    auto cms = parse_cms(*token_der);
    if (!cms)
        return std::unexpected(std::string("the token can't be read"));
    // CMS_get1_certs returns a new stack holding references, so it is freed at once; only the
    // presence of a certificate matters here.
    STACK_OF(X509)* carried = CMS_get1_certs(cms->get());
    bool has_certificate = carried != nullptr && sk_X509_num(carried) > 0;
    sk_X509_pop_free(carried, X509_free);
    if (!has_certificate)
        return std::unexpected(std::string("the token doesn't carry the authority's certificate"));
    std::unique_ptr<BIO, Deleter<BIO_free>> content(BIO_new(BIO_s_mem()));
    // No store is passed, and the signer certificate's chain is not verified. This checks only
    // that the signature verifies under a certificate the token carries. The signed content is
    // written to `content`.
    if (CMS_verify(cms->get(), nullptr, nullptr, nullptr, content.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return std::unexpected(std::string("the token's signature doesn't verify"));
    // The signed content is the very TSTInfo checked above.
    BUF_MEM* signed_content = nullptr;
    // Both the TSTInfo read from the response and the one parsed from the verified content are
    // re-encoded and compared. This ties the imprint and nonce checks to what the signature
    // actually covers.
    BIO_get_mem_ptr(content.get(), &signed_content);
    const unsigned char* at = signed_content ? reinterpret_cast<const unsigned char*>(signed_content->data) : nullptr;
    TstInfoPtr signed_tst(at ? d2i_TS_TST_INFO(nullptr, &at, static_cast<long>(signed_content->length)) : nullptr);
    auto mine = encoded(tst, i2d_TS_TST_INFO);
    // If the signed content doesn't parse as a TSTInfo, `theirs` is an error and the comparison
    // fails.
    auto theirs = signed_tst ? encoded(signed_tst.get(), i2d_TS_TST_INFO) : std::unexpected(std::string());
    if (!mine || !theirs || *mine != *theirs)
        return std::unexpected(std::string("the token's signature doesn't cover its contents"));
    // Verification can leave errors on the queue even when it succeeds; they are cleared so that
    // callers don't see them.
    ERR_clear_error();
    return token_der;
}

std::expected<Bytes, std::string> fetch_timestamp(std::string_view url, std::span<const std::span<const std::uint8_t>> pieces, const FetchLimits& limits)
{
    auto request = timestamp_request(pieces);
    if (!request)
        return std::unexpected(request.error());
    // Transport failures from fetch are passed through with fetch's own message.
    auto reply = fetch(url, "application/timestamp-query", request->der, limits);
    if (!reply)
        return std::unexpected(reply.error());
    // `request` is still needed here for its imprint and nonce.
    return check_timestamp_reply(*reply, *request);
}

std::expected<Bytes, std::string> signature_value(std::span<const std::uint8_t> der)
{
    auto cms = parse_cms(der);
    if (!cms)
        return std::unexpected(cms.error());
    auto signer = only_signer(cms->get());
    if (!signer)
        return std::unexpected(signer.error());
    // The OCTET STRING belongs to `cms`, so its bytes are copied out before the handle is freed on
    // return.
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(*signer);
    if (value == nullptr)
        return std::unexpected(std::string("the signature has no value"));
    return Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
}

std::expected<Bytes, std::string> add_signature_timestamp(std::span<const std::uint8_t> der, std::span<const std::uint8_t> token)
{
    auto cms = parse_cms(der);
    if (!cms)
        return std::unexpected(cms.error());
    auto signer = only_signer(cms->get());
    if (!signer)
        return std::unexpected(signer.error());
    // The token's DER is stored as the attribute's SEQUENCE value. Unsigned attributes lie outside
    // the signed data, so the existing signature value stays valid.
    if (CMS_unsigned_add1_attr_by_NID(*signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(), static_cast<int>(token.size())) != 1)
        return std::unexpected(std::string("couldn't add the timestamp to the signature"));
    return encoded(cms->get(), i2d_CMS_ContentInfo);
}

std::expected<Bytes, std::string> timestamp_signature(std::span<const std::uint8_t> cms, std::string_view url, const FetchLimits& limits)
{
    // A signature timestamp is taken over the signature value's bytes, not over the signed
    // document.
    auto value = signature_value(cms);
    if (!value)
        return std::unexpected(value.error());
    std::span<const std::uint8_t> one[] = {*value};
    auto token = fetch_timestamp(url, one, limits);
    if (!token)
        return std::unexpected(token.error());
    // The original DER is parsed again here. The token's imprint was computed over the value
    // extracted above, which is the same signer's value.
    return add_signature_timestamp(cms, *token);
}

}  // namespace quiverly::signing
