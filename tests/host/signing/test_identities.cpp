/*
 * Makes the test PKI with libcrypto. ca() builds one self-signed EC CA on first use and keeps it
 * for the process; every identity and CRL is signed with its key, and the exported CA files are
 * copies of it. make_identity creates a fresh key and a certificate issued by that CA, then packs
 * both with the CA into a PKCS#12, and make_crl reads certificates back out of such files to list
 * their serials. Around these sit file and shell helpers, plus a hand-built one-page PDF whose
 * signature hole extract later reads back, cutting the signed ranges and the DER signature out of
 * the signed result.
 */
#include "test_identities.hpp"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace quiverly::signing::test_support {

namespace {

// Deleters let Key and Cert free their objects with libcrypto when they leave scope, also when
// check throws partway through.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Every failure in this file becomes a runtime_error naming the step, so a test fails showing
// where the setup broke.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(fmt::format("making a test identity failed at {}", what));
}

// An RSA-PSS key, as `openssl genpkey -algorithm RSA-PSS` makes it (no restrictions in it).
EVP_PKEY* new_pss_key()
{
    // The context is freed on every path by the unique_ptr; when any step fails, nullptr comes
    // back and new_key turns that into an exception.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        return nullptr;
    return key;
}

Key new_key(KeyKind kind)
{
    // Any kind other than Rsa and RsaPss gets a P-256 EC key, so Ec is the fall-through case; both
    // RSA kinds are 2048 bits.
    Key key(kind == KeyKind::Rsa ? EVP_RSA_gen(2048) : kind == KeyKind::RsaPss ? new_pss_key() : EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject so that values such as "keyid" and "hash" can read the
    // keys they are derived from.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // Appended at the end (-1); the certificate keeps its own copy, so this one is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert new_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, long from_days, long to_days)
{
    Cert cert(X509_new());
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // One generator per process, seeded once, so certificates made in one run get different
    // serials; the mask keeps a serial within 0 to 2^31−1, never negative.
    static std::mt19937 serials{std::random_device{}()};
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(serials() & 0x7fffffff));
    // Validity is relative to now, 86400 seconds a day: the defaults -1 and 30 give a certificate
    // valid from yesterday for the next thirty days.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // With no issuer the certificate names itself as issuer, which makes it self-signed; the
    // caller still has to sign it.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    return cert;
}

struct Ca {
    Key key;
    Cert cert;
};

const Ca& ca()
{
    // The function-local static is built once, on the first call, so every certificate and CRL in
    // a process chains to the same CA, while another process gets a new key.
    static const Ca made = [] {
        Ca ca{new_key(KeyKind::Ec), nullptr};
        // Valid from ten years back to ten years ahead, so identities whose chosen validity lies
        // within that span stay inside the CA's.
        ca.cert = new_cert("Quiverly Test CA", ca.key.get(), nullptr, -3650, 3650);
        // The certificate is its own issuer here, so the "hash" subject key identifier is taken
        // from its own key.
        add_extension(ca.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        add_extension(ca.cert.get(), ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(ca.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
        check(X509_sign(ca.cert.get(), ca.key.get(), EVP_sha256()) > 0, "CA signature");
        return ca;
    }();
    return made;
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quiverly-signing-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `pattern` afterwards holds the name of the folder
    // it created.
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    path = pattern;
}

TempDir::~TempDir()
{
    // Errors are ignored because a destructor must not throw; a folder that cannot be removed is
    // left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_ca(const std::filesystem::path& pem)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "wb"), std::fclose);
    // A failed fopen leaves an empty pointer, which check catches before it is used; fclose runs
    // when the pointer leaves scope.
    check(file && PEM_write_X509(file.get(), ca().cert.get()) == 1, "CA file");
}

void write_ca_key(const std::filesystem::path& pem)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "wb"), std::fclose);
    check(file && PEM_write_PrivateKey(file.get(), ca().key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "CA key file");
}

std::vector<std::uint8_t> ca_der()
{
    // The first call with nullptr only measures the size; the second writes into the vector and
    // moves `out` past the bytes it wrote.
    int size = i2d_X509(ca().cert.get(), nullptr);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(ca().cert.get(), &out);
    return der;
}

std::vector<std::uint8_t> make_crl(const std::vector<std::vector<std::uint8_t>>& revoked_p12s, const std::string& password, long revoked_days_ago)
{
    std::unique_ptr<X509_CRL, void (*)(X509_CRL*)> crl(X509_CRL_new(), X509_CRL_free);
    // Version value 1 means a v2 CRL.
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca().cert.get()));
    std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> now(X509_gmtime_adj(nullptr, 0), ASN1_TIME_free);
    // nextUpdate a week ahead keeps the CRL current while the tests run.
    std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> next(X509_gmtime_adj(nullptr, 7 * 86400), ASN1_TIME_free);
    X509_CRL_set1_lastUpdate(crl.get(), now.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    // Every PKCS#12 is opened with the same password and only its certificate's serial is used;
    // everything PKCS12_parse returned is freed at the end of the loop. An empty list gives a CRL
    // with no entries.
    for (const auto& p12_der : revoked_p12s) {
        const unsigned char* cursor = p12_der.data();
        PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(p12_der.size()));
        check(p12 != nullptr, "reading a PKCS#12 file");
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        check(PKCS12_parse(p12, password.c_str(), &key, &cert, &chain) == 1, "opening a PKCS#12 file");
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert));
        // With the default of 1, the revocation date is 86400 seconds before now.
        std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> when(X509_gmtime_adj(nullptr, -revoked_days_ago * 86400), ASN1_TIME_free);
        X509_REVOKED_set_revocationDate(entry, when.get());
        // add0 gives the entry to the CRL, so it is not freed here.
        X509_CRL_add0_revoked(crl.get(), entry);
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
        PKCS12_free(p12);
    }
    // Sorted by serial before signing, because sorting afterwards would change the signed content.
    X509_CRL_sort(crl.get());
    check(X509_CRL_sign(crl.get(), ca().key.get(), EVP_sha256()) > 0, "CRL signature");
    int size = i2d_X509_CRL(crl.get(), nullptr);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509_CRL(crl.get(), &out);
    return der;
}

std::vector<std::uint8_t> make_identity(const IdentitySpec& spec, const std::string& password)
{
    Key key = new_key(spec.key);
    Cert cert = new_cert(spec.common_name, key.get(), ca().cert.get(), spec.not_before_days, spec.not_after_days);
    // "keyid" copies the CA's subject key identifier, linking this certificate to the CA.
    add_extension(cert.get(), ca().cert.get(), NID_authority_key_identifier, "keyid");
    // Key usage is always marked critical; extended key usage is written as given, so its spec
    // string decides whether it is critical.
    if (!spec.key_usage.empty())
        add_extension(cert.get(), ca().cert.get(), NID_key_usage, "critical," + spec.key_usage);
    if (!spec.extended_key_usage.empty())
        add_extension(cert.get(), ca().cert.get(), NID_ext_key_usage, spec.extended_key_usage);
    check(X509_sign(cert.get(), ca().key.get(), EVP_sha256()) > 0, "certificate signature");
    // The stack only borrows the CA certificate: sk_X509_free frees the stack, not the certificate
    // that ca() still owns.
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, ca().cert.get());
    // With without_key the file holds only certificates; the zeros choose libcrypto's default
    // algorithms, iteration counts and key type.
    PKCS12* p12 = PKCS12_create(password.c_str(), "test identity", spec.without_key ? nullptr : key.get(), cert.get(), chain, 0, 0, 0, 0, 0);
    sk_X509_free(chain);
    check(p12 != nullptr, "PKCS#12");
    int size = i2d_PKCS12(p12, nullptr);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_PKCS12(p12, &out);
    PKCS12_free(p12);
    return der;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // good() after the write also reports a file that could not be opened, such as one in a
    // missing folder.
    check(out.good(), "writing a file");
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CommandResult run_command(const std::string& command)
{
    // 2>&1 folds stderr into the captured output; because pclose is the deleter, a throw from
    // check still reaps the shell.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    check(pipe != nullptr, "starting a command");
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), n);
    // release hands the stream to this explicit pclose, whose return value is the wait status; a
    // command killed by a signal reports -1.
    int status = pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::vector<std::uint8_t> prepared_pdf(std::size_t hole_bytes)
{
    // Object numbers follow list order from 1, and references such as "5 0 R" depend on that
    // order. /ByteRange holds ten-digit zero placeholders and /Contents a hole of hole_bytes*2 hex
    // zeros, so a signer can fill both in place without moving any byte offset.
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
        fmt::format("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
                    "/ByteRange [0 0000000000 0000000000 0000000000] /Contents <{}> /M (D:20261213200000Z) /Name (Test Signer) >>",
                    std::string(hole_bytes * 2, '0')),
    };
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each object's start offset is recorded before it is appended, for the xref table.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = pdf.size();
    // The table opens with the free entry for object 0, so it lists one more entry than there are
    // objects; each line is 20 bytes, e.g. an object at byte 15 gives "0000000015 00000 n ".
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t offset : offsets)
        pdf += fmt::format("{:010} 00000 n \n", offset);
    // startxref gives the offset of the "xref" keyword, measured above.
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return {pdf.begin(), pdf.end()};
}

Extracted extract(const std::vector<std::uint8_t>& pdf)
{
    std::string text(pdf.begin(), pdf.end());
    // The last /ByteRange in the file is used, so one written after the prepared placeholder wins.
    std::size_t at = text.rfind("/ByteRange [");
    Extracted out;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "/ByteRange [%zu %zu %zu %zu]", &out.range[0], &out.range[1], &out.range[2], &out.range[3]) != 4)
        throw std::runtime_error("no /ByteRange in the signed file");
    // The signed content is bytes [0, range[1]) followed by [range[2], end); range[0] and range[3]
    // are not used. With range [0 100 8294 500], bytes 0–99 and 8294 onward are taken.
    out.content.assign(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(out.range[1]));
    out.content.insert(out.content.end(), pdf.begin() + static_cast<std::ptrdiff_t>(out.range[2]), pdf.end());
    // The hole starts with '<' and ends with '>', so one byte is skipped at each end: with
    // range[1] 100 and range[2] 8294, the hex runs from byte 101 for 8192 digits.
    std::string hex = text.substr(out.range[1] + 1, out.range[2] - out.range[1] - 2);
    // Two hex digits make one byte; an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.der.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // The hole is padded with zero bytes after the DER: keep only the outer SEQUENCE.
    std::size_t length = out.der[1] < 0x80 ? out.der[1] + 2 : 0;
    // The short form was handled above (30 45 gives 69 + 2 = 71 bytes). In the long form the low
    // seven bits count the length bytes that follow, read big-endian: 30 82 05 1a gives count 2
    // and length 0x051a = 1306, plus 4 header bytes, 1310.
    if (out.der[1] >= 0x80) {
        std::size_t count = out.der[1] & 0x7f;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | out.der[2 + i];
        length += 2 + count;
    }
    // resize cuts off the zero padding that follows the SEQUENCE in the hole.
    out.der.resize(length);
    return out;
}

}  // namespace quiverly::signing::test_support
