// Signature timestamps against a timestamp authority of the test's own (`openssl ts -reply`
// behind a loopback HTTP server), checked afterwards with `openssl ts -verify`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include "lib/signing_commands.hpp"
#include "signing/identity.hpp"
#include "signing/prepared.hpp"
#include "signing/timestamp.hpp"
#include "test_pki.hpp"

namespace quiverly::signing {
namespace {

using namespace ::testing;
using namespace test_support;

// Copies the characters of text as bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Gives "" when the result holds a value and the error otherwise, so tests can compare failures by
// equality.
template <typename T>
std::string failure_of(const std::expected<T, std::string>& result)
{
    return result ? std::string() : result.error();
}

// The signature value and the timestamp token of a CMS signature, as read by libcrypto here.
struct Stamped {
    Bytes value;
    Bytes token;
};
// Parses der as a CMS ContentInfo. On a parse failure both fields stay empty; without a timestamp
// attribute only the signature value is filled.
Stamped read_stamped(const Bytes& der)
{
    const unsigned char* in = der.data();
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(der.size())), CMS_ContentInfo_free);
    Stamped out;
    if (!cms)
        return out;
    // Only the first signer's info is read.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    out.value.assign(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    // The token is looked up among the unsigned attributes by its NID, searching from the start
    // (-1).
    int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (at < 0)
        return out;
    ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
    // The attribute value is kept as an encoded SEQUENCE, and those bytes are copied out as the
    // token.
    if (token && token->type == V_ASN1_SEQUENCE)
        out.token.assign(token->value.sequence->data, token->value.sequence->data + token->value.sequence->length);
    return out;
}

// Each test gets its own TestPki and uses its files, its timestamp server URL and its canned
// answers.
struct TimestampTest : Test {
    TestPki pki;

    Identity signer()
    {
        // Opens the PKI's signer PKCS#12 at the current time; a failure throws, so the test stops
        // with the message.
        auto opened = Identity::open(pki.signer_p12(), "test", "signer.p12", std::time(nullptr));
        if (!opened)
            throw std::runtime_error(opened.error().message);
        return std::move(*opened);
    }

    // `openssl ts -verify` of a token over `data`, against the test root.
    std::string ts_verify(const Bytes& data, const Bytes& token)
    {
        // Both files are overwritten on each call. -untrusted supplies the intermediate so the
        // chain reaches the root. Only the output is returned, and callers look for "Verification:
        // OK" in it.
        write_bytes(pki.file("data.bin"), data);
        write_bytes(pki.file("token.der"), token);
        return run_command(fmt::format("openssl ts -verify -data {0}/data.bin -in {0}/token.der -token_in -CAfile {0}/root.pem -untrusted {0}/inter.pem",
                                       pki.dir().string()))
            .output;
    }
};

TEST_F(TimestampTest, ASignedFileCarriesATokenOverItsSignatureValue)
{
    // 16384 bytes of room, enough for a signature that also carries a timestamp token.
    Bytes pdf = prepared_pdf(16384);
    std::string failure;
    // The step gets the finished CMS and returns it with a timestamp fetched from the test's own
    // authority.
    SignatureStep stamp = [&](Bytes cms) { return timestamp_signature(cms, pki.tsa_url()); };
    ASSERT_TRUE(sign_prepared(pdf, signer(), stamp));
    Extracted parts = extract(pdf);
    Bytes cms = parts.der;
    Stamped stamped = read_stamped(cms);
    ASSERT_FALSE(stamped.token.empty());
    // The token's imprint must cover the signature value itself, not the file's content.
    EXPECT_THAT(ts_verify(stamped.value, stamped.token), HasSubstr("Verification: OK"));

    // The signature itself still verifies over the file (the attribute is unsigned).
    write_bytes(pki.file("signed.pdf"), pdf);
    write_bytes(pki.file("sig.der"), cms);
    write_bytes(pki.file("content.bin"), parts.content);
    // The CMS is checked over the extracted signed ranges, against the test root.
    auto verified = run_command(fmt::format("openssl cms -verify -binary -inform DER -in {0}/sig.der -content {0}/content.bin -CAfile {0}/root.pem -purpose any -out /dev/null",
                                            pki.dir().string()));
    EXPECT_THAT(verified.output, HasSubstr("Verification successful"));
    // The printed CMS must name the timestamp token attribute.
    auto printed = run_command(fmt::format("openssl cms -cmsout -print -inform DER -in {}/sig.der", pki.dir().string()));
    EXPECT_THAT(printed.output, HasSubstr("id-smime-aa-timeStampToken"));

    // Poppler still reads the signature as valid, with the added attribute.
    const std::string nss = "sql:" + (pki.dir() / "nss").string();
    std::filesystem::create_directory(pki.dir() / "nss");
    ASSERT_EQ(run_command(fmt::format("certutil -N -d {} --empty-password", nss)).status, 0);
    ASSERT_EQ(run_command(fmt::format("certutil -A -d {} -n test-root -t CT,C,C -i {}", nss, pki.file("root.pem").string())).status, 0);
    auto poppler = run_command(fmt::format("pdfsig -nssdir {} {}", nss, pki.file("signed.pdf").string()));
    EXPECT_THAT(poppler.output, HasSubstr("Signature Validation: Signature is Valid."));
}

TEST_F(TimestampTest, RepliesThatDontCheckOutAreRefusedWithTheReason)
{
    // A genuine reply, but to a request over other data.
    auto other = timestamp_request(bytes_of("other data"));
    ASSERT_TRUE(other);
    write_bytes(pki.file("other.tsq"), other->der);
    ASSERT_EQ(run_command(fmt::format("openssl ts -reply -config {0}/tsa.cnf -queryfile {0}/other.tsq -out {0}/other.tsr", pki.dir().string())).status, 0);
    Bytes other_reply = read_bytes(pki.file("other.tsr"));
    // A genuine reply to this very data but another request (its nonce differs).
    auto same = timestamp_request(bytes_of("the data"));
    write_bytes(pki.file("same.tsq"), same->der);
    ASSERT_EQ(run_command(fmt::format("openssl ts -reply -config {0}/tsa.cnf -queryfile {0}/same.tsq -out {0}/same.tsr", pki.dir().string())).status, 0);

    struct Case {
        const char* name;
        HttpAnswer answer;
        std::string reason;
    };
    const Case cases[] = {
        {"garbage", {200, "text/html", bytes_of("<html>Hello</html>")}, "the reply is not a timestamp response"},
        {"server error", {503, "text/plain", {}}, "the server answered HTTP 503"},
        {"another imprint", {200, "application/timestamp-reply", other_reply}, "the token is for other data"},
        {"another nonce", {200, "application/timestamp-reply", read_bytes(pki.file("same.tsr"))}, "the token doesn't answer this request (its nonce differs)"},
        // A rejection: PKIStatusInfo { rejection(2), "Bad request" }.
        {"rejection", {200, "application/timestamp-reply", {0x30, 0x11, 0x30, 0x0f, 0x02, 0x01, 0x02, 0x30, 0x0a, 0x0c, 0x08, 'N', 'o', 't', ' ', 'h', 'e', 'r', 'e'}},
         "the server refused: Not here"},
    };
    // Each case installs its canned answer at /tsa before the fetch, so the server returns exactly
    // that answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pki.answer("/tsa", c.answer);
        Bytes data = bytes_of("the data");
        // The data to stamp is given as a list of spans; here there is a single one.
        std::span<const std::uint8_t> pieces[] = {data};
        auto token = fetch_timestamp(pki.tsa_url(), pieces);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), c.reason);
    }
}

TEST_F(TimestampTest, TokenWhoseSignatureIsBrokenIsRefused)
{
    // A genuine reply with the last byte of its signature value changed: the imprint and nonce
    // still match, only the authority's signature doesn't.
    Bytes data = bytes_of("the data");
    auto request = timestamp_request(data);
    write_bytes(pki.file("broken.tsq"), request->der);
    ASSERT_EQ(run_command(fmt::format("openssl ts -reply -config {0}/tsa.cnf -queryfile {0}/broken.tsq -out {0}/broken.tsr", pki.dir().string())).status, 0);
    Bytes reply = read_bytes(pki.file("broken.tsr"));
    // The untouched reply passes, so the failure below comes from the flipped byte alone.
    ASSERT_TRUE(check_timestamp_reply(reply, *request));
    reply.back() ^= 0x01;
    auto token = check_timestamp_reply(reply, *request);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "the token's signature doesn't verify");
}

TEST_F(TimestampTest, NetworkLimits)
{
    Bytes data = bytes_of("the data");
    std::span<const std::uint8_t> pieces[] = {data};
    // Slower than the limit: given up on.
    pki.answer("/tsa", HttpAnswer{200, "application/timestamp-reply", {}, 3000});
    // FetchLimits{1, 1 << 20} allows one second of waiting and a 1 MiB reply.
    auto slow = fetch_timestamp(pki.tsa_url(), pieces, FetchLimits{1, 1 << 20});
    EXPECT_EQ(failure_of(slow), "no answer within 1 s");
    // Larger than the cap.
    pki.answer("/tsa", HttpAnswer{200, "application/timestamp-reply", Bytes(3 << 20, 'x')});
    auto large = fetch_timestamp(pki.tsa_url(), pieces, FetchLimits{15, 2 << 20});
    EXPECT_EQ(failure_of(large), "the reply is larger than 2 MiB");
    // Not an HTTP address at all.
    EXPECT_EQ(failure_of(fetch_timestamp("file:///etc/passwd", pieces)), "not an http:// or https:// address");
    // Nobody listening.
    std::string url = pki.tsa_url();
    // The URL was saved before the server stops, so the fetch targets an address where nobody
    // listens.
    pki.stop_server();
    auto down = fetch_timestamp(url, pieces);
    ASSERT_FALSE(down);
    // "onnect" matches the message whether it says Connect or connect.
    EXPECT_THAT(down.error(), HasSubstr("onnect"));
}

TEST_F(TimestampTest, SignPdfAsksBeforeWritingWithoutTheTimestamp)
{
    TempDir out;
    write_bytes(out.path / "id.p12", pki.signer_p12());
    SigningCommands commands;
    // Each signing opens a fresh identity, because a signing lets its identity go.
    auto open = [&] {
        shell::Request request{"open_identity", shell::Json{{"path", (out.path / "id.p12").string()}, {"password", "test"}}, {}};
        auto reply = commands.run(request);
        return std::get<shell::JsonReply>(reply).value["token"].get<std::string>();
    };
    auto sign = [&](const std::filesystem::path& path) {
        shell::Request request{"sign_pdf", shell::Bytes(prepared_pdf(16384)), {}};
        request.headers.set("identity", open());
        request.headers.set("path", path.string());
        // The tsa header names the timestamp server for this signing.
        request.headers.set("tsa", pki.tsa_url());
        return commands.run(request);
    };
    // A good server: written with the token.
    ASSERT_TRUE(std::holds_alternative<shell::JsonReply>(sign(out.path / "good.pdf")));
    EXPECT_FALSE(read_stamped(extract(read_bytes(out.path / "good.pdf")).der).token.empty());

    // A failing server: nothing written until the user says so.
    pki.answer("/tsa", HttpAnswer{200, "text/html", bytes_of("garbage")});
    // With false and then true, fmt's bool formatting names the outputs false.pdf and true.pdf.
    for (bool write : {false, true}) {
        auto path = out.path / fmt::format("{}.pdf", write);
        auto reply = sign(path);
        // A failed timestamp still gives a JSON reply. It carries the reason, the server and a
        // pending handle, and the page answers with finish_signed.
        const auto& answer = std::get<shell::JsonReply>(reply).value;
        EXPECT_EQ(answer["timestampFailed"], "the reply is not a timestamp response");
        EXPECT_EQ(answer["server"], pki.tsa_url());
        EXPECT_FALSE(std::filesystem::exists(path));
        shell::Request finish{"finish_signed", shell::Json{{"pending", answer["pending"]}, {"write", write}}, {}};
        ASSERT_TRUE(std::holds_alternative<shell::JsonReply>(commands.run(finish)));
        // The file exists only when the finish asked for it to be written.
        EXPECT_EQ(std::filesystem::exists(path), write);
        // Held once: a second answer finds nothing.
        EXPECT_TRUE(std::holds_alternative<shell::ErrorReply>(commands.run(finish)));
    }
    // The file written after the user agreed is signed but carries no timestamp token.
    auto unstamped = read_stamped(extract(read_bytes(out.path / "true.pdf")).der);
    EXPECT_FALSE(unstamped.value.empty());
    EXPECT_TRUE(unstamped.token.empty());
}

TEST_F(TimestampTest, DocumentTimestampFillsTheHoleWithAToken)
{
    Bytes pdf = prepared_pdf(16384);
    // fill_prepared hands the filler the file's signed pieces, and the token it returns fills the
    // hole in place of a signature.
    ASSERT_TRUE(fill_prepared(pdf, [&](std::span<const std::span<const std::uint8_t>> pieces) { return fetch_timestamp(pki.tsa_url(), pieces); }));
    Extracted parts = extract(pdf);
    // The token's imprint must match the file's signed ranges.
    EXPECT_THAT(ts_verify(parts.content, parts.der), HasSubstr("Verification: OK"));
}

}  // namespace
}  // namespace quiverly::signing
