// Certificate signing: identities opened from PKCS#12 files, and prepared files signed so that
// OpenSSL and poppler verify them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <string>

#include "signing/identity.hpp"
#include "signing/prepared.hpp"
#include "test_identities.hpp"

namespace quiverly::signing {
namespace {

using namespace ::testing;
using namespace quiverly::signing::test_support;

std::int64_t now()
{
    // Whole seconds since the Unix epoch, the moment Identity::open judges the certificate's
    // validity against.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Identity open_ok(const IdentitySpec& spec)
{
    // The file is locked with "secret" and opened with the same password; a failure throws with
    // the opener's own message so the test reports why.
    auto p12 = make_identity(spec, "secret");
    auto identity = Identity::open(p12, "secret", "me.p12", now());
    if (!identity)
        throw std::runtime_error(identity.error().message);
    return std::move(*identity);
}

TEST(SigningIdentity, OpensAndNamesTheSigner)
{
    IdentitySpec spec;
    // A non-ASCII name checks that the common name comes back as the same UTF-8 text.
    spec.common_name = "Zoë Example";
    spec.key_usage = "digitalSignature,nonRepudiation";
    Identity identity = open_ok(spec);
    EXPECT_EQ(identity.info().common_name, "Zoë Example");
    // not_after is reported as a UTC timestamp in ISO 8601 form, to the second.
    EXPECT_THAT(identity.info().not_after, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
}

TEST(SigningIdentity, RefusesWhatCannotSign)
{
    struct Case {
        const char* what;
        IdentitySpec spec;
        const char* password;
        OpenFailure kind;
        const char* message;
    };
    // Each variant copies the plain spec and changes one thing, so each case fails for a single
    // reason.
    IdentitySpec plain;
    IdentitySpec expired = plain;
    expired.not_before_days = -60;
    expired.not_after_days = -1;
    IdentitySpec future = plain;
    future.not_before_days = 2;
    future.not_after_days = 60;
    IdentitySpec no_signing = plain;
    no_signing.key_usage = "keyEncipherment";
    IdentitySpec no_key = plain;
    no_key.without_key = true;
    // Every file is locked with "secret" and only the password tried differs, so the empty
    // password must count as wrong. Messages are matched by prefix because the expired and
    // not-yet-valid ones go on with a date.
    const Case cases[] = {
        {"wrong password", plain, "guess", OpenFailure::WrongPassword, "That password doesn't open me.p12."},
        {"empty password", plain, "", OpenFailure::WrongPassword, "That password doesn't open me.p12."},
        {"expired", expired, "secret", OpenFailure::Unusable, "The certificate in me.p12 expired on "},
        {"not yet valid", future, "secret", OpenFailure::Unusable, "The certificate in me.p12 isn't valid until "},
        {"key usage", no_signing, "secret", OpenFailure::Unusable, "The certificate in me.p12 isn't allowed to sign: its key usage excludes signatures."},
        {"no key", no_key, "secret", OpenFailure::Unusable, "me.p12 holds no private key, so it can't sign."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p12 = make_identity(c.spec, "secret");
        auto identity = Identity::open(p12, c.password, "me.p12", now());
        // An ASSERT inside the loop ends the test at the first case that opens.
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error().kind, c.kind);
        EXPECT_THAT(identity.error().message, StartsWith(c.message));
    }
}

TEST(SigningIdentity, RefusesFilesThatAreNotPkcs12)
{
    auto pdf = prepared_pdf(16);
    std::vector<std::uint8_t> truncated = make_identity({}, "secret");
    truncated.resize(truncated.size() / 2);
    // Three inputs that aren't PKCS#12: no bytes at all, a PDF, and a real PKCS#12 cut to half its
    // length; each must be Unusable with the same message naming the file as given.
    for (const auto& bytes : {std::vector<std::uint8_t>{}, pdf, truncated}) {
        auto identity = Identity::open(bytes, "secret", "notes.pfx", now());
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error().kind, OpenFailure::Unusable);
        EXPECT_EQ(identity.error().message, "notes.pfx isn't a PKCS#12 certificate file (.p12 or .pfx).");
    }
}

// As older tools and Windows exported them: RC2-40 and 3DES with a SHA-1 MAC, made here by the
// openssl command.
TEST(SigningIdentity, OpensLegacyFiles)
{
    TempDir dir;
    auto key = (dir.path / "key.pem").string();
    auto cert = (dir.path / "cert.pem").string();
    auto p12 = (dir.path / "legacy.pfx").string();
    // A self-signed P-256 certificate with an unencrypted key (-nodes), valid for two days, to be
    // exported below.
    ASSERT_EQ(run_command(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=Old Export' -days 2 -keyout {} -out {}", key, cert)).status, 0);
    auto made = run_command(fmt::format("openssl pkcs12 -export -legacy -inkey {} -in {} -out {} -passout pass:old", key, cert, p12));
    ASSERT_EQ(made.status, 0) << made.output;
    auto identity = Identity::open(read_bytes(p12), "old", "legacy.pfx", now());
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->info().common_name, "Old Export");
    // Even in the legacy format a wrong password must be told apart from an unreadable file.
    auto wrong = Identity::open(read_bytes(p12), "new", "legacy.pfx", now());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, OpenFailure::WrongPassword);
}

TEST(SigningPrepared, FindsTheLastPlaceholderAndRefusesBrokenOnes)
{
    // A 16-byte hole is written as 32 hexadecimal zeros between angle brackets.
    auto pdf = prepared_pdf(16);
    auto slots = find_signature_slots(pdf);
    ASSERT_TRUE(slots);
    std::string text(pdf.begin(), pdf.end());
    // The contents span includes both angle brackets; the byte range span is the whole bracketed
    // placeholder, four zero fields with the last three ten digits wide.
    EXPECT_EQ(text.substr(slots->contents_begin, slots->contents_end - slots->contents_begin), "<" + std::string(32, '0') + ">");
    EXPECT_EQ(text.substr(slots->byte_range_at, slots->byte_range_size), "[0 0000000000 0000000000 0000000000]");

    struct Case {
        const char* what;
        std::string from, to;
    };
    // Each case replaces the first occurrence of `from` in a copy of the good file: a byte range
    // no longer all zeros, a hole opened with "(" instead of "<", a hole whose first byte isn't
    // zero, and a hole one hex digit short, an odd count. All must get the same message.
    const Case broken[] = {
        {"no placeholder", "/ByteRange [0 0000000000", "/ByteRange [0 1234567890"},
        {"no hole", "/Contents <", "/Contents ("},
        {"hole already written", "/Contents <00", "/Contents <3a"},
        {"odd hole", "/Contents <00", "/Contents <0"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        std::string changed = text;
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        auto found = find_signature_slots({changed.begin(), changed.end()});
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "The file to sign has no place prepared for the signature.");
    }
}

TEST(SigningPrepared, ReportsASignatureTooLargeForItsHole)
{
    // A signature from the default identity is expected not to fit a 64-byte hole, and the error
    // must name that size.
    auto pdf = prepared_pdf(64);
    auto signed_ = sign_prepared(pdf, open_ok({}));
    ASSERT_FALSE(signed_);
    EXPECT_THAT(signed_.error(), HasSubstr("doesn't fit the room prepared for it (64 bytes)"));
}

// The whole road: OpenSSL verifies the CMS over the ranges, poppler the file, for both kinds
// of key, with the chain in the signature and only the CA trusted.
TEST(SigningPrepared, SignsSoThatOpensslAndPopplerVerify)
{
    TempDir dir;
    write_ca(dir.path / "ca.pem");
    // pdfsig reads trust from an NSS database: one is created with an empty password and the test
    // CA imported with trust flags CT,C,C.
    std::string nss = "sql:" + (dir.path / "nss").string();
    std::filesystem::create_directory(dir.path / "nss");
    ASSERT_EQ(run_command(fmt::format("certutil -N -d {} --empty-password", nss)).status, 0);
    ASSERT_EQ(run_command(fmt::format("certutil -A -d {} -n quiverly-test-ca -t CT,C,C -i {}", nss, (dir.path / "ca.pem").string())).status, 0);

    for (KeyKind key : {KeyKind::Ec, KeyKind::Rsa, KeyKind::RsaPss}) {
        SCOPED_TRACE(key == KeyKind::Ec ? "EC" : key == KeyKind::Rsa ? "RSA" : "RSA-PSS");
        IdentitySpec spec;
        spec.key = key;
        spec.common_name = "Test Signer";
        spec.key_usage = "digitalSignature";
        // The default hole size must hold a signature for all three key kinds.
        auto pdf = prepared_pdf();
        std::size_t size = pdf.size();
        ASSERT_TRUE(sign_prepared(pdf, open_ok(spec)));
        // The signature is written into the existing hole, so the file's length must not change.
        ASSERT_EQ(pdf.size(), size);

        Extracted got = extract(pdf);
        // The two byte ranges start at offset 0 and end at the file's end, leaving only the hole
        // uncovered.
        EXPECT_EQ(got.range[0], 0u);
        EXPECT_EQ(got.range[2] + got.range[3], pdf.size());
        write_bytes(dir.path / "content.bin", got.content);
        write_bytes(dir.path / "sig.der", got.der);
        write_bytes(dir.path / "signed.pdf", pdf);

        // A detached check of the CMS from the hole against the bytes the ranges cover, trusting
        // only the CA; -purpose any keeps certificate purpose checks out of it.
        auto verified = run_command(fmt::format("openssl cms -verify -binary -inform DER -in {} -content {} -CAfile {} -purpose any -out /dev/null",
                                                (dir.path / "sig.der").string(), (dir.path / "content.bin").string(), (dir.path / "ca.pem").string()));
        EXPECT_EQ(verified.status, 0) << verified.output;
        auto printed = run_command(fmt::format("openssl cms -cmsout -print -noout -inform DER -in {}", (dir.path / "sig.der").string()));
        EXPECT_THAT(printed.output, HasSubstr("signingCertificateV2"));
        EXPECT_THAT(printed.output, HasSubstr("algorithm: sha256"));
        // PAdES baseline: the time is in /M, never in the CMS.
        EXPECT_THAT(printed.output, Not(HasSubstr("signingTime")));
        EXPECT_THAT(printed.output, HasSubstr("messageDigest"));
        EXPECT_THAT(printed.output, HasSubstr("Quiverly Test CA"));
        if (key == KeyKind::RsaPss) {
            // The signer's algorithm names PSS and its parameters: SHA-256, MGF1 with SHA-256, salt 32.
            auto parsed = run_command(fmt::format("openssl asn1parse -inform DER -in {}", (dir.path / "sig.der").string()));
            EXPECT_THAT(parsed.output, HasSubstr("rsassaPss"));
            EXPECT_THAT(parsed.output, HasSubstr(":mgf1"));
            // asn1parse prints INTEGER values in hexadecimal, so ":20" is the salt length 32.
            EXPECT_THAT(parsed.output, HasSubstr(":20\n"));
        } else {
            EXPECT_THAT(printed.output, Not(HasSubstr("rsassaPss")));
        }
        // The chain: the signer's certificate and the CA's.
        const unsigned char* cursor = got.der.data();
        // d2i advances `cursor`; the unique_ptr frees the CMS on every exit from this iteration,
        // ASSERT failures included.
        std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(got.der.size())),
                                                                         CMS_ContentInfo_free);
        ASSERT_TRUE(cms);
        // CMS_get1_certs returns a new stack holding a reference to each certificate, hence
        // pop_free with X509_free; a count of two means the signer's certificate and the CA's.
        STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
        EXPECT_EQ(sk_X509_num(certs), 2);
        sk_X509_pop_free(certs, X509_free);

        // pdfsig checks the whole file against the NSS database built above.
        auto poppler = run_command(fmt::format("pdfsig -nssdir {} {}", nss, (dir.path / "signed.pdf").string()));
        EXPECT_THAT(poppler.output, HasSubstr("Signer Certificate Common Name: Test Signer"));
        EXPECT_THAT(poppler.output, HasSubstr("Total document signed"));
        // poppler 22.12 with NSS 3.87 can't check a signature whose certificate names its key
        // id-RSASSA-PSS (it accepts the same PSS signature from an rsaEncryption key); OpenSSL
        // above has checked it under its parameters.
        if (key == KeyKind::RsaPss)
            continue;
        EXPECT_THAT(poppler.output, HasSubstr("Signature Validation: Signature is Valid."));
        EXPECT_THAT(poppler.output, HasSubstr("Certificate Validation: Certificate is Trusted."));
    }
}

}  // namespace
}  // namespace quiverly::signing
