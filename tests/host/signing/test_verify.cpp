// Checking signatures: files signed by our signer, by poppler's pdfsig and by the openssl
// command over a hand-built range, each verdict cross-checked against pdfsig; damaged,
// expired, unknown and revoked signers (by CRL and OCSP, from /DSS and from the signature's
// own archived data); timestamps; hostile signatures; and the commands, with the
// certificates a user trusts kept in their data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <glib.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "documents/ranges.hpp"
#include "lib/verify_commands.hpp"
#include "signing/identity.hpp"
#include "signing/prepared.hpp"
#include "signing/verify.hpp"
#include "test_identities.hpp"

namespace quiverly::signing {
namespace {

using namespace ::testing;
using namespace quiverly::signing::test_support;

// Wall-clock Unix time in whole seconds. Every check runs against it, and the tests build relative
// times from it, such as now() - 60 for a minute ago or days * 86400.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Copies the bytes into a std::string unchanged, so the tests can search a PDF with find and
// rfind.
std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// rfind takes the last /ByteRange, which in a file with more than one signature is the most recent
// one. sscanf then reads the four numbers inside the bracket. If fewer than four parse, the EXPECT
// fails the test and the entries not read stay zero.
std::array<std::uint64_t, 4> byte_range_of(const Bytes& pdf)
{
    std::string text = text_of(pdf);
    std::size_t at = text.rfind("/ByteRange");
    std::array<std::uint64_t, 4> range{};
    at = text.find('[', at);
    EXPECT_EQ(std::sscanf(text.c_str() + at, "[%lu %lu %lu %lu]", &range[0], &range[1], &range[2], &range[3]), 4) << "no /ByteRange";
    return range;
}

ReadRange reader(const Bytes& pdf)
{
    // The closure holds pdf by reference, so the bytes must outlive the ReadRange. Here each one
    // is used within the same call.
    return [&pdf](std::uint64_t offset, std::uint64_t length) -> std::expected<Bytes, std::string> {
        // The test is written as length > size - offset, not offset + length > size, so huge
        // values cannot wrap around. For a 100-byte file, (100, 0) gives an empty read and (101,
        // 0) fails.
        if (offset > pdf.size() || length > pdf.size() - offset)
            return std::unexpected("beyond the end");
        return Bytes(pdf.begin() + static_cast<std::ptrdiff_t>(offset), pdf.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
}

// Only the test CA's DER is listed as an anchor. The first field is false, unlike the true the
// system-trust test passes, so the system's store takes no part.
TrustAnchors only_test_ca() { return TrustAnchors{false, {ca_der()}}; }

// Checks the file's last signature, with a /M of a minute ago as the page would pass it.
SignatureVerdict check(const Bytes& pdf, const TrustAnchors& anchors = only_test_ca(), const ValidationData& validation = {})
{
    // One SignatureToCheck goes in as a span of length one, so exactly one verdict must come back.
    // at(0) throws if the list is empty, and the EXPECTs above it record why.
    SignatureToCheck signature{byte_range_of(pdf), now() - 60};
    auto verdicts = verify_signatures(reader(pdf), pdf.size(), std::span(&signature, 1), validation, anchors, now());
    // The error text is streamed only when the call failed, since verdicts.error() is valid only
    // then.
    EXPECT_TRUE(verdicts) << (verdicts ? "" : verdicts.error());
    EXPECT_EQ(verdicts->size(), 1u);
    return verdicts->at(0);
}

// Every test identity is made from this spec. Other tests pass another name, such as "Someone
// Else" or "Rogue Responder", for certificates that must not match the signer.
IdentitySpec signer_spec(std::string name = "Test Signer")
{
    IdentitySpec spec;
    spec.common_name = std::move(name);
    // pdfsig 22.12 reserves too little room for an ECDSA signature of varying length.
    spec.key = KeyKind::Rsa;
    spec.key_usage = "digitalSignature";
    return spec;
}

// Signed by our own signer, as the certificate-signing flow saves; `at` is when the signer's
// identity was opened (an expired certificate opens only in its own past).
Bytes signed_by_us(const Bytes& p12, std::int64_t at = now())
{
    // Every test identity is made with the password "secret". The time `at` lets an identity whose
    // validity lies in the past still open for signing.
    auto identity = Identity::open(p12, "secret", "id.p12", at);
    if (!identity)
        throw std::runtime_error(identity.error().message);
    // sign_prepared fills the prepared letter's placeholders in place, so the same buffer comes
    // back signed.
    Bytes pdf = prepared_pdf();
    auto done = sign_prepared(pdf, *identity);
    if (!done)
        throw std::runtime_error(done.error());
    return pdf;
}

// A one-page letter with no signature field, for pdfsig to sign.
Bytes plain_letter()
{
    // Objects are numbered by position, from 1 to 5. Object 4's /Length of 39 must equal the
    // stream's byte count: "BT /F1 12 Tf 20 100 Td (Dear Sir) Tj ET" counts 3+4+3+3+3+4+3+11+3+2 =
    // 39.
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length 39 >>\nstream\nBT /F1 12 Tf 20 100 Td (Dear Sir) Tj ET\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    // The header line is followed by a comment line of high bytes, which PDF writers customarily
    // use to mark a file as binary.
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is recorded before the object is appended, so it is the byte position of "N 0
        // obj" that the xref table must point at.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = pdf.size();
    // Entry 0 is the free-list head with generation 65535. Each following entry, "{:010} 00000 n
    // \n", is exactly 20 bytes (10+1+5+1+1+1+1), which is the fixed width the xref format
    // requires.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t offset : offsets)
        pdf += fmt::format("{:010} 00000 n \n", offset);
    // /Size counts entry 0, giving 6 for five objects. startxref holds the offset where "xref"
    // begins.
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return {pdf.begin(), pdf.end()};
}

// One DER element: `tag`, its length and `contents`.
Bytes der(std::uint8_t tag, const Bytes& contents)
{
    Bytes out{tag};
    // Short-form length: a single byte for lengths up to 127.
    if (contents.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(contents.size()));
    } else {
        // Long form: the length's big-endian bytes, gathered from the low end by inserting at the
        // front. They are preceded by 0x80 ORed with their count. For example, 300 contents bytes
        // are 0x012c, so the header is tag, 0x82, 0x01, 0x2c.
        Bytes digits;
        for (std::size_t n = contents.size(); n > 0; n >>= 8)
            digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xff));
        out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
        out.insert(out.end(), digits.begin(), digits.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// Concatenates the items in order, with nothing between them.
Bytes joined(const std::vector<Bytes>& items)
{
    Bytes out;
    for (const Bytes& item : items)
        out.insert(out.end(), item.begin(), item.end());
    return out;
}

// Adobe's adbe-revocationInfoArchival value: SEQUENCE { [0] SEQUENCE OF CRL, [1] SEQUENCE OF OCSPResponse }.
Bytes revocation_archival(const std::vector<Bytes>& crls, const std::vector<Bytes>& ocsps)
{
    // The [0] and [1] parts use context tags 0xa0 and 0xa1, and each is left out when its list is
    // empty. With both lists empty, the result is an empty SEQUENCE.
    Bytes parts;
    if (!crls.empty())
        parts = der(0xa0, der(0x30, joined(crls)));
    if (!ocsps.empty()) {
        Bytes ocsp = der(0xa1, der(0x30, joined(ocsps)));
        parts.insert(parts.end(), ocsp.begin(), ocsp.end());
    }
    return der(0x30, parts);
}

// A CMS signature over the prepared letter that the test assembles with libcrypto, choosing
// what it carries: the signing-time attribute's value, Adobe's archived revocation data (its
// DER as given, hostile or not), and a timestamp token over the signature value.
struct OwnCms {
    // Zero means no signing-time attribute is added at all, not an attribute holding the epoch.
    std::int64_t signing_time = 0;
    // An empty value adds no attribute. Any other bytes go in as the attribute's encoded value,
    // unparsed.
    Bytes archival;
    // Given the signature value, the timestamp token (DER) to carry; none when empty.
    std::function<Bytes(const Bytes&)> timestamp;
};

Bytes signed_with_own_cms(const Bytes& p12_der, const OwnCms& how)
{
    // The byte range is laid out by hand. hole is the index of "<", since "/Contents " is 10
    // characters. hole_end is one past ">". The range therefore excludes the whole <...>. For
    // example, with "<" at 1000, ">" at 17385 and a 20000-byte file, the range is [0 1000 17386
    // 2614].
    Bytes pdf = prepared_pdf(8192);
    std::string text = text_of(pdf);
    std::size_t placeholder = text.rfind(byte_range_placeholder);
    std::size_t hole = text.find("/Contents <", placeholder) + 10;
    std::size_t hole_end = text.find('>', hole) + 1;
    std::string range = fmt::format("[0 {} {} {}]", hole, hole_end, pdf.size() - hole_end);
    // The range is padded with spaces to the placeholder's room after "/ByteRange " (11
    // characters). Writing it at placeholder + 11 then leaves every later offset, including hole
    // and hole_end, where it was.
    range.resize(byte_range_placeholder.size() - std::string_view("/ByteRange ").size(), ' ');
    text.replace(placeholder + 11, range.size(), range);
    // The signed content is everything outside the hole, joined. This is exactly what a verifier
    // reads through the /ByteRange.
    std::string content = text.substr(0, hole) + text.substr(hole_end);

    // The test identity is parsed with the shared password. The unique_ptrs take ownership of the
    // key, the certificate and the chain, and the chain's deleter frees each certificate in it as
    // well.
    const unsigned char* cursor = p12_der.data();
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(p12_der.size())), PKCS12_free);
    EVP_PKEY* key_raw = nullptr;
    X509* cert_raw = nullptr;
    STACK_OF(X509)* chain_raw = nullptr;
    if (!p12 || PKCS12_parse(p12.get(), "secret", &key_raw, &cert_raw, &chain_raw) != 1)
        throw std::runtime_error("the test identity doesn't open");
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(key_raw, EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> cert(cert_raw, X509_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> chain(chain_raw, [](STACK_OF(X509)* c) { sk_X509_pop_free(c, X509_free); });

    // Detached keeps the content out of the CMS. Binary stops line-ending translation that would
    // change the digest. Partial defers signing until CMS_final, so signed attributes can still be
    // added. NOSMIMECAP leaves out the S/MIME capabilities attribute.
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    // No signer is passed to CMS_sign, only the chain as extra certificates. The signer is added
    // next with SHA-256.
    std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> cms(CMS_sign(nullptr, nullptr, chain.get(), nullptr, flags), CMS_ContentInfo_free);
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags) : nullptr;
    if (si == nullptr)
        throw std::runtime_error("CMS signer");
    if (how.signing_time != 0) {
        // ASN1_TIME_set chooses UTCTime or GeneralizedTime by year. The attribute is added with
        // that same type, so it matches its encoding.
        std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> at(ASN1_TIME_set(nullptr, static_cast<time_t>(how.signing_time)), ASN1_TIME_free);
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, at->type, at.get(), -1);
    }
    if (!how.archival.empty()) {
        // As a signed attribute, the archived data is covered by the signature. Damaged or hostile
        // bytes therefore still produce a signature that verifies, which is what lets the
        // revocation checks be tested in isolation.
        std::unique_ptr<ASN1_OBJECT, void (*)(ASN1_OBJECT*)> oid(OBJ_txt2obj("1.2.840.113583.1.1.8", 1), ASN1_OBJECT_free);
        CMS_signed_add1_attr_by_OBJ(si, oid.get(), V_ASN1_SEQUENCE, how.archival.data(), static_cast<int>(how.archival.size()));
    }
    std::unique_ptr<BIO, void (*)(BIO*)> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), BIO_free_all);
    // CMS_final digests the content BIO and computes the signature value. Only after this does the
    // value that a timestamp must cover exist.
    if (CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
        throw std::runtime_error("CMS final");
    // The token is added as an unsigned attribute after signing, so it does not change the signed
    // value it was computed over.
    if (how.timestamp) {
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        Bytes token = how.timestamp(Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
        CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(), static_cast<int>(token.size()));
    }
    // The first i2d call, given nullptr, only measures the size. The second writes into a buffer
    // of that size.
    int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    Bytes signature(static_cast<std::size_t>(size));
    unsigned char* out = signature.data();
    i2d_CMS_ContentInfo(cms.get(), &out);
    std::string hex;
    for (std::uint8_t byte : signature)
        hex += fmt::format("{:02x}", byte);
    // Two lowercase hex digits per byte are written just after "<", over the placeholder's
    // padding. The file's length and every offset stay the same, and the rest of the hole keeps
    // its padding.
    text.replace(hole + 1, hex.size(), hex);
    return {text.begin(), text.end()};
}

// The openssl command as the test CA's OCSP responder and as a timestamp authority the test
// CA certified, in a folder of their own.
struct Authorities {
    // Holds the CA files, the timestamp authority's keys and configuration, and per-call files
    // that each call to timestamp or ocsp overwrites. So only one call should run at a time.
    TempDir dir;

    Authorities()
    {
        // The CA certificate and key are written first, because both the timestamp authority's
        // configuration and every OCSP response use them.
        write_ca(dir.path / "ca.pem");
        write_ca_key(dir.path / "ca-key.pem");
        IdentitySpec tsa;
        tsa.common_name = "Quiverly Test TSA";
        tsa.key_usage = "digitalSignature";
        // A timestamping extended key usage marked critical.
        tsa.extended_key_usage = "critical,timeStamping";
        write_bytes(dir.path / "tsa.p12", make_identity(tsa, "secret"));
        // Exports the authority's certificate and key as tsa-cert.pem and tsa-key.pem, the file
        // names tsa.cnf points at.
        pem_of(dir.path / "tsa.p12", "tsa");
        // The timestamp serial file, which openssl ts reads and advances with each token.
        write_text("serial", "01\n");
        // {0} is the folder. clock_precision_digits = 0 makes token times whole seconds, and
        // SHA-256 is used throughout.
        write_text("tsa.cnf", fmt::format("[tsa]\ndefault_tsa = test\n[test]\nserial = {0}/serial\nsigner_cert = {0}/tsa-cert.pem\n"
                                          "certs = {0}/ca.pem\nsigner_key = {0}/tsa-key.pem\nsigner_digest = sha256\n"
                                          "default_policy = 1.2.3.4.1\ndigests = sha256\nclock_precision_digits = 0\n"
                                          "ess_cert_id_alg = sha256\n",
                                          dir.path.string()));
    }

    void write_text(const char* name, const std::string& text) const { write_bytes(dir.path / name, Bytes(text.begin(), text.end())); }

    // The certificate and key of a test PKCS#12 file as PEM files `<name>-cert.pem` and `<name>-key.pem`.
    void pem_of(const std::filesystem::path& p12, const std::string& name) const
    {
        // -clcerts -nokeys writes only the end-entity certificate. -nocerts -nodes writes only the
        // key, unencrypted, so later openssl calls need no password.
        auto cert = run_command(fmt::format("openssl pkcs12 -in {} -passin pass:secret -clcerts -nokeys -out {}/{}-cert.pem", p12.string(),
                                            dir.path.string(), name));
        auto key = run_command(fmt::format("openssl pkcs12 -in {} -passin pass:secret -nocerts -nodes -out {}/{}-key.pem", p12.string(),
                                           dir.path.string(), name));
        // The two statuses are summed, so a failure in either one fails the check and both outputs
        // are shown.
        EXPECT_EQ(cert.status + key.status, 0) << cert.output << key.output;
    }

    // A timestamp token (DER) over `data`, made now.
    Bytes timestamp(const Bytes& data) const
    {
        // -cert asks for the authority's certificate inside the token. -token_out writes the bare
        // token rather than the whole response, which is what the CMS attribute carries.
        write_bytes(dir.path / "stamped.bin", data);
        auto query = run_command(fmt::format("openssl ts -query -data {0}/stamped.bin -sha256 -cert -out {0}/req.tsq", dir.path.string()));
        auto reply = run_command(fmt::format("openssl ts -reply -config {0}/tsa.cnf -queryfile {0}/req.tsq -token_out -out {0}/token.der",
                                             dir.path.string()));
        EXPECT_EQ(query.status + reply.status, 0) << query.output << reply.output;
        return read_bytes(dir.path / "token.der");
    }

    // An OCSP response (DER) for the certificate of `p12`, signed by the given responder
    // (`<name>-cert.pem`/`<name>-key.pem`, or "ca"): good, or revoked `revoked_days_ago` days ago.
    Bytes ocsp(const Bytes& p12, std::optional<long> revoked_days_ago, const std::string& responder = "ca") const
    {
        // Writes the subject to a file, exports its certificate, and reads its serial number for
        // the responder's index.
        write_bytes(dir.path / "subject.p12", p12);
        pem_of(dir.path / "subject.p12", "subject");
        auto serial = run_command(fmt::format("openssl x509 -in {}/subject-cert.pem -noout -serial", dir.path.string()));
        // openssl prints "serial=HEX". This keeps the part after "=" without the trailing line
        // break.
        std::string hex = serial.output.substr(serial.output.find('=') + 1);
        hex.erase(hex.find_last_not_of("\r\n") + 1);
        // Formats as YYMMDDHHMMSSZ in UTC: 13 characters plus the terminator, which fits in 16.
        auto stamp = [](std::int64_t t) {
            std::time_t time = static_cast<std::time_t>(t);
            std::tm tm{};
            gmtime_r(&time, &tm);
            char text[16];
            std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &tm);
            return std::string(text);
        };
        // One line of an openssl CA index, with fields separated by tabs: status (R or V), expiry
        // 30 days ahead, revocation time (left empty for V), serial, file name, and subject. Only
        // this one serial is known to the responder.
        std::string line = revoked_days_ago ? fmt::format("R\t{}\t{}\t{}\tunknown\t/CN=Test Signer\n", stamp(now() + 30 * 86400),
                                                          stamp(now() - *revoked_days_ago * 86400), hex)
                                            : fmt::format("V\t{}\t\t{}\tunknown\t/CN=Test Signer\n", stamp(now() + 30 * 86400), hex);
        write_text("index.txt", line);
        // With "ca", the CA's own key and certificate sign the response. Otherwise the
        // `<name>-key.pem` and `<name>-cert.pem` files written by pem_of are used.
        std::string key = responder == "ca" ? "ca-key.pem" : responder + "-key.pem";
        std::string cert = responder == "ca" ? "ca.pem" : responder + "-cert.pem";
        // -ndays 7 sets the response's nextUpdate a week ahead.
        auto made = run_command(fmt::format("openssl ocsp -index {0}/index.txt -CA {0}/ca.pem -rsigner {0}/{1} -rkey {0}/{2} -issuer {0}/ca.pem "
                                            "-cert {0}/subject-cert.pem -ndays 7 -respout {0}/response.der",
                                            dir.path.string(), cert, key));
        EXPECT_EQ(made.status, 0) << made.output;
        return read_bytes(dir.path / "response.der");
    }
};

// Test PKI files and two NSS databases: one trusting the test CA (as pdfsig's verdicts are
// compared against), one trusting nothing; the signer's key imported for pdfsig to sign with.
struct Pki {
    // Declared before the fields that follow, so dir is built first and its path exists when
    // trusting and empty are initialised from it.
    TempDir dir;
    // One signer identity is shared by every signature in a test: ours, pdfsig's and the openssl
    // command's.
    Bytes p12 = make_identity(signer_spec(), "secret");
    // The "sql:" prefix selects NSS's SQLite database format.
    std::string trusting = "sql:" + (dir.path / "trusting").string();
    std::string empty = "sql:" + (dir.path / "empty").string();

    Pki()
    {
        write_ca(dir.path / "ca.pem");
        write_bytes(dir.path / "id.p12", p12);
        // Both databases are created with an empty password so that pdfsig and certutil never
        // prompt.
        for (const char* name : {"trusting", "empty"}) {
            std::filesystem::create_directory(dir.path / name);
            auto made = run_command(fmt::format("certutil -N -d sql:{} --empty-password", (dir.path / name).string()));
            EXPECT_EQ(made.status, 0) << made.output;
        }
        // CT,C,C marks the test CA as trusted across NSS's three trust categories, so pdfsig with
        // `trusting` accepts chains it issued.
        auto added = run_command(fmt::format("certutil -A -d {} -n quiverly-test-ca -t CT,C,C -i {}", trusting, (dir.path / "ca.pem").string()));
        EXPECT_EQ(added.status, 0) << added.output;
    }

    // What pdfsig says of `pdf` with the given database.
    std::string pdfsig(const Bytes& pdf, const std::string& nss, const char* name = "check.pdf") const
    {
        // Only pdfsig's printed output is returned, not its exit status. The tests match phrases
        // within that output.
        write_bytes(dir.path / name, pdf);
        return run_command(fmt::format("pdfsig -nssdir {} {}", nss, (dir.path / name).string())).output;
    }

    Bytes signed_by_pdfsig() const
    {
        // The signing key goes into a database of its own, so the two verification databases hold
        // certificates only.
        std::string keys = "sql:" + (dir.path / "keys").string();
        std::filesystem::create_directories(dir.path / "keys");
        EXPECT_EQ(run_command(fmt::format("certutil -N -d {} --empty-password", keys)).status, 0);
        auto imported = run_command(fmt::format("pk12util -i {} -d {} -W secret", (dir.path / "id.p12").string(), keys));
        EXPECT_EQ(imported.status, 0) << imported.output;
        write_bytes(dir.path / "letter.pdf", plain_letter());
        // pdfsig finds the key to sign with by the nickname 'test identity'. The letter it signs
        // has no signature field beforehand.
        auto signed_ = run_command(fmt::format("pdfsig -add-signature -nssdir {} -nick 'test identity' {} {}", keys,
                                               (dir.path / "letter.pdf").string(), (dir.path / "by-pdfsig.pdf").string()));
        EXPECT_EQ(signed_.status, 0) << signed_.output;
        return read_bytes(dir.path / "by-pdfsig.pdf");
    }

    // The openssl command's own detached CMS over ranges this test lays out by hand.
    Bytes signed_by_openssl_cms() const
    {
        // -nodes writes the certificate and key to one unencrypted PEM file, so the openssl cms
        // -signer option can take both from a single file.
        auto pem = run_command(fmt::format("openssl pkcs12 -in {} -passin pass:secret -nodes -out {}", (dir.path / "id.p12").string(),
                                           (dir.path / "id.pem").string()));
        EXPECT_EQ(pem.status, 0) << pem.output;
        Bytes pdf = prepared_pdf(4096);
        std::string text = text_of(pdf);
        // This lays out the range exactly as signed_with_own_cms does. The hole runs from "<" to
        // one past ">", and the range is padded so no offset moves.
        std::size_t placeholder = text.rfind(byte_range_placeholder);
        std::size_t hole = text.find("/Contents <", placeholder) + 10;
        std::size_t hole_end = text.find('>', hole) + 1;
        std::string range = fmt::format("[0 {} {} {}]", hole, hole_end, pdf.size() - hole_end);
        range.resize(byte_range_placeholder.size() - std::string_view("/ByteRange ").size(), ' ');
        text.replace(placeholder + 11, range.size(), range);
        std::string content = text.substr(0, hole) + text.substr(hole_end);
        write_bytes(dir.path / "content.bin", Bytes(content.begin(), content.end()));
        // openssl cms -sign makes a detached signature unless told otherwise. -binary keeps line
        // endings as they are, so the digest is over the exact bytes of the range.
        auto signed_ = run_command(fmt::format("openssl cms -sign -binary -outform DER -md sha256 -signer {} -in {} -out {}",
                                               (dir.path / "id.pem").string(), (dir.path / "content.bin").string(), (dir.path / "sig.der").string()));
        EXPECT_EQ(signed_.status, 0) << signed_.output;
        std::string hex;
        for (std::uint8_t byte : read_bytes(dir.path / "sig.der"))
            hex += fmt::format("{:02x}", byte);
        // The DER's hex is written over the padding just after "<", so the file keeps its length.
        text.replace(hole + 1, hex.size(), hex);
        return {text.begin(), text.end()};
    }
};

TEST(VerifySignatures, OurPdfsigsAndOpensslsSignaturesAllVerifyAsPdfsigSays)
{
    Pki pki;
    struct Case {
        const char* maker;
        Bytes pdf;
    };
    // Each maker produces a separate file from the one identity, so every verdict below should
    // name the same signer and the same issuer.
    std::vector<Case> cases{
        {"our signer", signed_by_us(pki.p12)},
        {"pdfsig", pki.signed_by_pdfsig()},
        {"openssl cms", pki.signed_by_openssl_cms()},
    };
    // SCOPED_TRACE tags each failure with the maker that produced the file.
    for (const auto& [maker, pdf] : cases) {
        SCOPED_TRACE(maker);
        SignatureVerdict verdict = check(pdf);
        EXPECT_EQ(verdict.integrity, Integrity::Valid) << verdict.problem;
        EXPECT_EQ(verdict.trust, Trust::Trusted);
        ASSERT_TRUE(verdict.signer);
        EXPECT_EQ(verdict.signer->common_name, "Test Signer");
        EXPECT_EQ(verdict.signer->issuer_common_name, "Quiverly Test CA");
        // The chain lists only the CA's common name, because the anchor directly issued the
        // signer.
        EXPECT_THAT(verdict.chain, ElementsAre("Quiverly Test CA"));
        // 64 hexadecimal characters: a 32-byte SHA-256 digest written as hex.
        EXPECT_EQ(verdict.signer->fingerprint.size(), 64u);
        EXPECT_EQ(verdict.basis, TimeBasis::Claimed);
        ASSERT_TRUE(verdict.claimed_time);
        // Ten minutes of slack allows for the time between signing and checking on a slow run.
        EXPECT_LT(std::abs(*verdict.claimed_time - now()), 600);
        // No ValidationData is given, so no revocation data exists to judge by.
        EXPECT_EQ(verdict.revocation, Revocation::NotChecked);

        // The same file is checked by pdfsig with the database that trusts the test CA, so the two
        // verdicts are compared on equal terms.
        std::string poppler = pki.pdfsig(pdf, pki.trusting);
        EXPECT_THAT(poppler, HasSubstr("Signature Validation: Signature is Valid."));
        EXPECT_THAT(poppler, HasSubstr("Certificate Validation: Certificate is Trusted."));
    }
}

TEST(VerifySignatures, AFlippedSignedByteIsAMismatchAsPdfsigSays)
{
    Pki pki;
    // Each Bytes is copied out of the list, so damaging one file leaves the other untouched.
    for (Bytes pdf : {signed_by_us(pki.p12), pki.signed_by_pdfsig()}) {
        // A byte of the page's own description, well inside the first range.
        std::string text = text_of(pdf);
        // Index 14 of "/MediaBox [0 0 200 200]" is the space after the second 0. Writing '3' there
        // turns the box into "[0 03200 200]", a change inside the first signed range.
        std::size_t at = text.find("/MediaBox [0 0 200 200]") + 14;
        pdf[at] = '3';
        SignatureVerdict verdict = check(pdf);
        EXPECT_EQ(verdict.integrity, Integrity::Mismatch);
        // Even with the digest failing, the signer is still read from the CMS and named.
        ASSERT_TRUE(verdict.signer);
        EXPECT_EQ(verdict.signer->common_name, "Test Signer");
        EXPECT_THAT(pki.pdfsig(pdf, pki.trusting), HasSubstr("Digest Mismatch"));
    }
}

// RSASSA-PSS: the signature checks out under its own parameters, and a changed signature value
// (its last hexadecimal digit before the hole's padding) or a changed signed byte doesn't.
TEST(VerifySignatures, RsaPssSignaturesAreCheckedUnderTheirParameters)
{
    IdentitySpec spec = signer_spec();
    spec.key = KeyKind::RsaPss;
    Bytes pdf = signed_by_us(make_identity(spec, "secret"));
    SignatureVerdict verdict = check(pdf);
    EXPECT_EQ(verdict.integrity, Integrity::Valid) << verdict.problem;
    EXPECT_EQ(verdict.trust, Trust::Trusted);
    ASSERT_TRUE(verdict.signer);
    EXPECT_EQ(verdict.signer->common_name, "Test Signer");

    std::string text = text_of(pdf);
    // hole_end is the index of ">". Stepping back over the zero padding, last is the final nonzero
    // hex digit of the signature's DER.
    std::size_t hole_end = text.find('>', text.rfind("/Contents <"));
    std::size_t last = text.find_last_not_of('0', hole_end - 1);
    Bytes forged = pdf;
    // Swapping between '1' and '2' always changes the digit, and the result is still valid hex.
    forged[last] = forged[last] == '1' ? '2' : '1';
    EXPECT_EQ(check(forged).integrity, Integrity::Mismatch);

    Bytes changed = pdf;
    // The same MediaBox byte as in the mismatch test: changed bytes inside the range, with the
    // signature itself left alone.
    changed[text.find("/MediaBox [0 0 200 200]") + 14] = '3';
    EXPECT_EQ(check(changed).integrity, Integrity::Mismatch);
}

// An incremental update after the signature: the signed bytes still hold (the page judges what
// the update changed), and pdfsig says the signature no longer covers the whole file.
TEST(VerifySignatures, AnAppendedUpdateLeavesTheSignedBytesValid)
{
    Pki pki;
    Bytes pdf = signed_by_us(pki.p12);
    std::string text = text_of(pdf);
    // "startxref" plus its line break is 10 characters, so this reads the number of the file's
    // current xref offset, which the update's /Prev must link back to.
    std::size_t previous = std::stoul(text.substr(text.rfind("startxref") + 10));
    std::size_t object = pdf.size();
    // For a 20000-byte file, the new object starts at 20000. The object's text is 8+21+7 = 36
    // bytes, so the new xref starts at 20036.
    std::string update = "6 0 obj\n(an appended object)\nendobj\n";
    // The arguments are evaluated before += runs, so update.size() is still only the object's
    // length, and object + update.size() is where "xref" will land.
    update += fmt::format("xref\n6 1\n{:010} 00000 n \ntrailer\n<< /Size 7 /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n", object, previous,
                          object + update.size());
    pdf.insert(pdf.end(), update.begin(), update.end());
    // The signature's /ByteRange ends at the old end of file, so the appended bytes lie outside it
    // and do not affect the digest.
    SignatureVerdict verdict = check(pdf);
    EXPECT_EQ(verdict.integrity, Integrity::Valid);
    EXPECT_EQ(verdict.trust, Trust::Trusted);
    std::string poppler = pki.pdfsig(pdf, pki.trusting);
    EXPECT_THAT(poppler, HasSubstr("Signature is Valid."));
    EXPECT_THAT(poppler, HasSubstr("Not total document signed"));
}

TEST(VerifySignatures, AnUntrustedIssuerIsUnknownAsPdfsigSays)
{
    Pki pki;
    Bytes pdf = signed_by_us(pki.p12);
    // With no anchors at all, the chain cannot reach trust, though the digest still checks.
    SignatureVerdict verdict = check(pdf, TrustAnchors{false, {}});
    EXPECT_EQ(verdict.integrity, Integrity::Valid);
    EXPECT_EQ(verdict.trust, Trust::Unknown);
    EXPECT_EQ(verdict.signer->issuer_common_name, "Quiverly Test CA");
    // The empty NSS database trusts nothing, matching the empty anchors.
    std::string poppler = pki.pdfsig(pdf, pki.empty);
    EXPECT_THAT(poppler, HasSubstr("Signature is Valid."));
    // pdfsig words it by whether the signature carries the issuer's certificate.
    EXPECT_THAT(poppler, AnyOf(HasSubstr("Certificate issuer is unknown."), HasSubstr("Certificate issuer isn't Trusted.")));

    // Trusting the signer's own certificate is enough: the user vouches for that one.
    verdict = check(pdf, TrustAnchors{false, {verdict.signer->der}});
    // The signer's own DER as the only anchor is enough for Trusted.
    EXPECT_EQ(verdict.trust, Trust::Trusted);
}

TEST(VerifySignatures, TheSystemsTrustIsKeptUntilItsFileChangesOrAnotherIsNamed)
{
    Pki pki;
    Bytes pdf = signed_by_us(pki.p12);
    // system.pem and other.pem sit in the test's own folder. other.pem is created empty up front,
    // so naming it points at an existing file that trusts nothing.
    auto system = pki.dir.path / "system.pem";
    auto other = pki.dir.path / "other.pem";
    write_bytes(other, {});
    ::setenv("SSL_CERT_DIR", (pki.dir.path / "no-such-dir").c_str(), 1);
    const Bytes ca_pem = read_bytes(pki.dir.path / "ca.pem");
    // Each step: what the system's file holds (and which file is named), and the verdict then.
    struct Step {
        // Step label shown with any failure.
        const char* what;
        // nullopt leaves the file as it is for this step.
        std::optional<Bytes> system_holds;
        // The file SSL_CERT_FILE names for this step.
        const std::filesystem::path* named;
        Trust trust;
    };
    // The steps run in order, and each depends on what the previous one left in the file and the
    // environment.
    const Step steps[] = {
        {"the file names the test CA", ca_pem, &system, Trust::Trusted},
        {"kept, unchanged", std::nullopt, &system, Trust::Trusted},
        {"the file emptied in place", Bytes{}, &system, Trust::Unknown},
        {"the CA back in the file", ca_pem, &system, Trust::Trusted},
        {"another file named", std::nullopt, &other, Trust::Unknown},
    };
    for (const Step& step : steps) {
        // Written in place, at the same path, before prepare_system_trust runs again.
        if (step.system_holds)
            write_bytes(system, *step.system_holds);
        ::setenv("SSL_CERT_FILE", step.named->c_str(), 1);
        // Called before every check, so each step sees the file as the step left it. The steps
        // show whether an unchanged file keeps the trust it had.
        prepare_system_trust();
        // true, with no certificates listed, brings the system's trust in as the only source.
        SignatureVerdict verdict = check(pdf, TrustAnchors{true, {}});
        EXPECT_EQ(verdict.integrity, Integrity::Valid) << step.what;
        EXPECT_EQ(verdict.trust, step.trust) << step.what;
    }
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

TEST(VerifySignatures, ACertificateExpiredAtSigningIsExpired)
{
    Pki pki;
    IdentitySpec spec = signer_spec();
    // The certificate was valid from 30 to 10 days ago.
    spec.not_before_days = -30;
    spec.not_after_days = -10;
    Bytes p12 = make_identity(spec, "secret");
    // Opened 20 days ago, inside the validity window, so signing succeeds. The check's claimed
    // time of a minute ago falls after expiry.
    Bytes pdf = signed_by_us(p12, now() - 20 * 86400);
    SignatureVerdict verdict = check(pdf);
    EXPECT_EQ(verdict.integrity, Integrity::Valid);
    EXPECT_EQ(verdict.trust, Trust::Expired);
    EXPECT_THAT(pki.pdfsig(pdf, pki.trusting), HasSubstr("Certificate has Expired"));
}

TEST(VerifySignatures, RevocationIsJudgedFromTheDocumentsOwnCrls)
{
    Pki pki;
    Bytes pdf = signed_by_us(pki.p12);
    Bytes other = make_identity(signer_spec("Someone Else"), "secret");

    // The CRL revokes this signer; the test expects the revocation time about 2 days back. The CRL
    // goes in the second field of ValidationData, which also carries the OCSP responses in its
    // third.
    SignatureVerdict revoked = check(pdf, only_test_ca(), {{}, {make_crl({pki.p12}, "secret", 2)}, {}});
    EXPECT_EQ(revoked.revocation, Revocation::Revoked);
    ASSERT_TRUE(revoked.revoked_on);
    EXPECT_NEAR(static_cast<double>(*revoked.revoked_on), static_cast<double>(now() - 2 * 86400), 600);
    EXPECT_EQ(revoked.integrity, Integrity::Valid);

    // A CRL from the same issuer that does not list this signer is enough to rule it good.
    EXPECT_EQ(check(pdf, only_test_ca(), {{}, {make_crl({other}, "secret")}, {}}).revocation, Revocation::Good);

    // A CRL that names the signer but isn't signed by its issuer counts for nothing.
    Bytes forged = make_crl({pki.p12}, "secret");
    // A bit flipped near the end of the CRL's DER, where its signature value lies. The contents
    // still name the signer, but the issuer's signature no longer matches.
    forged[forged.size() - 5] ^= 0x01;
    // The forged CRL is ignored, giving NotChecked rather than Good.
    EXPECT_EQ(check(pdf, only_test_ca(), {{}, {forged}, {}}).revocation, Revocation::NotChecked);
}

// A trusted timestamp names its authority, and the chain is judged at the timestamp's time: a
// signature whose claimed time lies before the certificate was valid holds once a timestamp
// says when it was really made. A token over other bytes counts for nothing.
TEST(VerifySignatures, ATimestampNamesItsAuthorityAndTheChainIsJudgedAtItsTime)
{
    Pki pki;
    Authorities authorities;
    TrustAnchors anchors = only_test_ca();
    // The claimed time lies before the certificate's validity, so without a timestamp the chain
    // fails at that time.
    const std::int64_t claimed = now() - 10 * 86400;  // the certificate is valid from a day ago

    // A signing-time attribute, no archived revocation data and no token.
    SignatureVerdict claimed_only = check(signed_with_own_cms(pki.p12, {claimed, {}, nullptr}), anchors);
    EXPECT_EQ(claimed_only.integrity, Integrity::Valid) << claimed_only.problem;
    EXPECT_EQ(claimed_only.basis, TimeBasis::Claimed);
    EXPECT_EQ(claimed_only.claimed_time, claimed);
    // Judged at the claimed time, which is outside the validity period.
    EXPECT_EQ(claimed_only.trust, Trust::Expired);
    EXPECT_FALSE(claimed_only.timestamp_time);

    SignatureVerdict stamped =
        check(signed_with_own_cms(pki.p12, {claimed, {}, [&](const Bytes& value) { return authorities.timestamp(value); }}), anchors);
    EXPECT_EQ(stamped.integrity, Integrity::Valid) << stamped.problem;
    EXPECT_EQ(stamped.timestamp_authority, "Quiverly Test TSA");
    ASSERT_TRUE(stamped.timestamp_time);
    EXPECT_LT(std::abs(*stamped.timestamp_time - now()), 600);
    EXPECT_EQ(stamped.basis, TimeBasis::Timestamp);
    // With a timestamp basis, the chain is judged at the token's time rather than at the claimed
    // time.
    EXPECT_EQ(stamped.checked_at, *stamped.timestamp_time);
    // The claimed time is still reported alongside the timestamp.
    EXPECT_EQ(stamped.claimed_time, claimed);
    EXPECT_EQ(stamped.trust, Trust::Trusted);

    // Bytes that differ from the signature value, so the token's digest cannot match it.
    Bytes elsewhere{'o', 't', 'h', 'e', 'r'};
    SignatureVerdict misplaced =
        check(signed_with_own_cms(pki.p12, {claimed, {}, [&](const Bytes&) { return authorities.timestamp(elsewhere); }}), anchors);
    EXPECT_EQ(misplaced.integrity, Integrity::Valid);
    // A token that does not cover the signature is dropped, and the verdict falls back to the
    // claimed time.
    EXPECT_FALSE(misplaced.timestamp_time);
    EXPECT_EQ(misplaced.basis, TimeBasis::Claimed);
    EXPECT_EQ(misplaced.trust, Trust::Expired);
}

TEST(VerifySignatures, RevocationIsJudgedFromTheDocumentsOwnOcspResponses)
{
    Pki pki;
    Authorities authorities;
    Bytes pdf = signed_by_us(pki.p12);

    // Responses go in the third field of ValidationData. The response revokes the signer 3 days
    // ago.
    SignatureVerdict revoked = check(pdf, only_test_ca(), {{}, {}, {authorities.ocsp(pki.p12, 3)}});
    EXPECT_EQ(revoked.revocation, Revocation::Revoked);
    ASSERT_TRUE(revoked.revoked_on);
    EXPECT_NEAR(static_cast<double>(*revoked.revoked_on), static_cast<double>(now() - 3 * 86400), 600);
    EXPECT_EQ(revoked.integrity, Integrity::Valid);

    // A "V" entry in the responder's index gives a good status.
    EXPECT_EQ(check(pdf, only_test_ca(), {{}, {}, {authorities.ocsp(pki.p12, std::nullopt)}}).revocation, Revocation::Good);

    // A response about someone else says nothing of this signer; one signed by a responder the
    // CA never authorised counts for nothing.
    Bytes other = make_identity(signer_spec("Someone Else"), "secret");
    // The responder knows only the other certificate's serial, so the response does not cover this
    // signer.
    EXPECT_EQ(check(pdf, only_test_ca(), {{}, {}, {authorities.ocsp(other, 3)}}).revocation, Revocation::NotChecked);
    // The rogue identity is written and exported as rogue-cert.pem and rogue-key.pem, the names
    // ocsp() looks for when given "rogue".
    write_bytes(authorities.dir.path / "rogue.p12", make_identity(signer_spec("Rogue Responder"), "secret"));
    authorities.pem_of(authorities.dir.path / "rogue.p12", "rogue");
    // The status is signed with a key and certificate that are not the CA's own, so it is
    // disregarded.
    EXPECT_EQ(check(pdf, only_test_ca(), {{}, {}, {authorities.ocsp(pki.p12, 3, "rogue")}}).revocation, Revocation::NotChecked);
}

// Adobe's archived revocation attribute, signed inside the signature, is read as /DSS is;
// damaged or hostile contents leave revocation unchecked and the signature otherwise judged.
TEST(VerifySignatures, TheSignaturesOwnArchivedRevocationDataCounts)
{
    Pki pki;
    Authorities authorities;
    // A second identity whose revocation must not count against the signer.
    Bytes other = make_identity(signer_spec("Someone Else"), "secret");
    struct Case {
        const char* what;
        Bytes archival;
        Revocation expected;
    };
    // Every "revoked" case revokes 2 days ago, so the single check below covers them all.
    std::vector<Case> cases{
        {"a CRL revoking the signer", revocation_archival({make_crl({pki.p12}, "secret", 2)}, {}), Revocation::Revoked},
        {"a CRL revoking someone else", revocation_archival({make_crl({other}, "secret")}, {}), Revocation::Good},
        {"an OCSP response: revoked", revocation_archival({}, {authorities.ocsp(pki.p12, 2)}), Revocation::Revoked},
        {"an OCSP response: good", revocation_archival({}, {authorities.ocsp(pki.p12, std::nullopt)}), Revocation::Good},
        {"both, the CRL clear and OCSP revoked", revocation_archival({make_crl({other}, "secret")}, {authorities.ocsp(pki.p12, 2)}),
         Revocation::Revoked},
        {"a length past the end", {0x30, 0x06, 0xa0, 0x84, 0x7f, 0xff, 0xff, 0xff}, Revocation::NotChecked},
        {"a CRL that isn't one", revocation_archival({der(0x30, Bytes(40, 0x02))}, {}), Revocation::NotChecked},
        {"empty", {0x30, 0x00}, Revocation::NotChecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case signs a fresh file with a signing time a minute ago, so only the archived data
        // differs between runs.
        SignatureVerdict verdict = check(signed_with_own_cms(pki.p12, {now() - 60, c.archival, nullptr}));
        EXPECT_EQ(verdict.integrity, Integrity::Valid) << verdict.problem;
        // Even the damaged cases still verify and chain to the test CA, so revocation alone
        // reflects the attribute.
        EXPECT_EQ(verdict.trust, Trust::Trusted);
        EXPECT_EQ(verdict.revocation, c.expected);
        if (c.expected == Revocation::Revoked) {
            ASSERT_TRUE(verdict.revoked_on);
            EXPECT_NEAR(static_cast<double>(*verdict.revoked_on), static_cast<double>(now() - 2 * 86400), 600);
        }
    }
}

TEST(VerifySignatures, HostileSignaturesAreUnreadableAndNothingElse)
{
    Pki pki;
    Bytes good = signed_by_us(pki.p12);
    // A valid file's range is the base from which each hostile layout below is built.
    auto range = byte_range_of(good);
    struct Case {
        const char* what;
        std::array<std::uint64_t, 4> range;
        std::function<void(Bytes&)> damage;
    };
    std::vector<Case> cases{
        {"range not from the start", {1, range[1] - 1, range[2], range[3]}, nullptr},
        {"range beyond the file", {0, range[1], range[2], range[3] + 1}, nullptr},
        {"ranges overlapping", {0, range[2], range[1], range[3]}, nullptr},
        {"hole too large", {0, 10, 10 + 3 * max_signature_bytes, 0}, nullptr},
        {"not hexadecimal", range, [&](Bytes& pdf) { pdf[range[1] + 5] = 'x'; }},
        {"not a CMS", range, [&](Bytes& pdf) { std::fill(pdf.begin() + static_cast<long>(range[1]) + 1, pdf.begin() + static_cast<long>(range[1]) + 41, '7'); }},
        {"all zeros", range, [&](Bytes& pdf) { std::fill(pdf.begin() + static_cast<long>(range[1]) + 1, pdf.begin() + static_cast<long>(range[2]) - 1, '0'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pdf = good;
        if (c.damage)
            c.damage(pdf);
        // Only the "hole too large" range extends past the file. The file is padded with spaces
        // out to range[2] + 1 bytes, so the range fits and the hole's size is the only fault.
        if (c.range[2] + c.range[3] > pdf.size() && std::string_view(c.what) == "hole too large")
            pdf.resize(c.range[2] + 1, ' ');
        // No claimed time is given, since these cases fail before any time would be used.
        SignatureToCheck signature{c.range, std::nullopt};
        auto verdicts = verify_signatures(reader(pdf), pdf.size(), std::span(&signature, 1), {}, only_test_ca(), now());
        ASSERT_TRUE(verdicts);
        // Each layout gives a readable result marked Unreadable, not an error of the whole call.
        EXPECT_EQ(verdicts->at(0).integrity, Integrity::Unreadable);
    }

    // A file that changes while it is read is an error of the whole check, not a verdict.
    SignatureToCheck signature{range, std::nullopt};
    // A reader that fails on every read.
    ReadRange failing = [](std::uint64_t, std::uint64_t) -> std::expected<Bytes, std::string> { return std::unexpected("changed on disk"); };
    auto failed = verify_signatures(failing, good.size(), std::span(&signature, 1), {}, only_test_ca(), now());
    // The reader's own message is passed up as the call's error.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "changed on disk");

    // Past the bound, the rest are left unchecked.
    std::vector<SignatureToCheck> many(max_checked_signatures + 5, signature);
    EXPECT_EQ(verify_signatures(reader(good), good.size(), many, {}, only_test_ca(), now())->size(), max_checked_signatures);
}

// The commands as the page calls them, over a file opened as the page opens it.
TEST(VerifyCommands, ChecksAnOpenedFileAndKeepsTheUsersTrust)
{
    Pki pki;
    auto pdf_path = pki.dir.path / "letter.pdf";
    write_bytes(pdf_path, signed_by_us(pki.p12));
    // The range is read from the file as written, the same bytes the opened file will hold.
    auto range = byte_range_of(read_bytes(pdf_path));
    // The system's trust is whatever SSL_CERT_FILE names: here, nothing the test CA issued.
    write_bytes(pki.dir.path / "system.pem", {});
    ::setenv("SSL_CERT_FILE", (pki.dir.path / "system.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (pki.dir.path / "no-such-dir").c_str(), 1);

    files::OpenedFiles opened;
    // Opening gives an id that the commands use to refer to the file.
    auto file = opened.open(pdf_path.string());
    ASSERT_TRUE(file);
    // The folder where trusted certificates are kept, one file per certificate, named by
    // fingerprint.
    auto trust_folder = pki.dir.path / "data" / "trusted-certificates";
    quiverly::VerifyCommands commands(trust_folder.string());
    // The same request is sent by every verify() call below, so only the trust folder differs
    // between them.
    shell::Json args{{"path", pdf_path.string()}, {"opened", file->id}, {"signatures", {{{"byteRange", range}}}}};
    auto verify = [&] {
        // Any error reply fails the test with its message, and verify() then returns null JSON.
        auto reply = commands.run(shell::Request{"verify_signatures", args, {}}, opened);
        auto* json = std::get_if<shell::JsonReply>(&reply);
        EXPECT_TRUE(json) << std::get<shell::ErrorReply>(reply).message;
        return json ? json->value.at(0) : shell::Json();
    };
    shell::Json first = verify();
    EXPECT_EQ(first["integrity"], "valid");
    // Nothing trusted yet: the system file is empty and the trust folder is not set up.
    EXPECT_EQ(first["trust"], "unknown");
    EXPECT_EQ(first["signer"]["name"], "Test Signer");

    // Trusting the CA (as the page sends a certificate it was shown) turns it trusted.
    gchar* ca = g_base64_encode(ca_der().data(), ca_der().size());
    auto trusted = commands.run(shell::Request{"trust_certificate", shell::Json{{"certificate", ca}}, {}}, opened);
    g_free(ca);
    ASSERT_TRUE(std::holds_alternative<shell::JsonReply>(trusted));
    // The reply's fingerprint names the file that stores the certificate.
    std::string fingerprint = std::get<shell::JsonReply>(trusted).value["fingerprint"];
    struct stat info {};
    ASSERT_EQ(::stat((trust_folder / (fingerprint + ".der")).c_str(), &info), 0);
    // Mode 0600 gives read and write to the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // With the CA in the user's folder, the same file now checks as trusted.
    EXPECT_EQ(verify()["trust"], "trusted");
    auto listed = commands.run(shell::Request{"trusted_certificates", shell::Json::object(), {}}, opened);
    // The list names the certificate by its common name.
    EXPECT_EQ(std::get<shell::JsonReply>(listed).value.at(0)["name"], "Quiverly Test CA");

    // Removing the CA by fingerprint returns the verdict to unknown.
    commands.run(shell::Request{"stop_trusting", shell::Json{{"fingerprint", fingerprint}}, {}}, opened);
    EXPECT_EQ(verify()["trust"], "unknown");

    // Garbage offered as a certificate is refused with a sentence.
    auto refused = commands.run(shell::Request{"trust_certificate", shell::Json{{"certificate", "bm90IGEgY2VydA=="}}, {}}, opened);
    EXPECT_EQ(std::get<shell::ErrorReply>(refused).message, "That isn't a certificate.");

    // The file replaced on disk after it was opened: the check says so.
    write_bytes(pdf_path, plain_letter());
    auto changed = commands.run(shell::Request{"verify_signatures", args, {}}, opened);
    // The check fails as a whole with an error, not with a verdict.
    EXPECT_THAT(std::get<shell::ErrorReply>(changed).message, HasSubstr("changed on disk"));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace quiverly::signing
