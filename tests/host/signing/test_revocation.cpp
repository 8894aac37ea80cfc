// Validation data gathered for a timestamped signature from the test PKI's OCSP responder and
// CRLs on loopback; each OCSP response checked afterwards with `openssl ocsp -respin`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "signing/identity.hpp"
#include "signing/prepared.hpp"
#include "signing/revocation.hpp"
#include "signing/timestamp.hpp"
#include "signing/verify.hpp"
#include "test_pki.hpp"

namespace quiverly::signing {

void PrintTo(const GatheredValidationData::Failure& failure, std::ostream* out) { *out << failure.name << ": " << failure.reason; }

namespace {

using namespace ::testing;
using namespace test_support;

struct RevocationTest : Test {
    TestPki pki;

    // The test root is the system's trust for the issuers' look-up.
    void SetUp() override { setenv("SSL_CERT_FILE", pki.file("root.pem").c_str(), 1); }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    Bytes pdf;

    // A file signed by the test signer and timestamped by the test authority; its /Contents.
    Bytes signed_contents()
    {
        auto identity = Identity::open(pki.signer_p12(), "test", "signer.p12", std::time(nullptr));
        if (!identity)
            throw std::runtime_error(identity.error().message);
        pdf = prepared_pdf(16384);
        SignatureStep stamp = [&](Bytes cms) { return timestamp_signature(cms, pki.tsa_url()); };
        if (!sign_prepared(pdf, *identity, stamp))
            throw std::runtime_error("signing failed");
        auto contents = last_signature_contents(pdf);
        if (!contents)
            throw std::runtime_error(contents.error());
        return *contents;
    }

    std::string ocsp_check(const Bytes& response, const std::string& cert)
    {
        write_bytes(pki.file("check.ocr"), response);
        const std::string d = pki.dir().string();
        return run_command(fmt::format("openssl ocsp -no_nonce -respin {0}/check.ocr -CAfile {0}/root.pem -VAfile {0}/ocsp.pem -issuer {0}/inter.pem -cert {0}/{1}.pem", d, cert)).output;
    }
};

TEST_F(RevocationTest, GathersCheckedDataForTheSignerAndTheTimestampAuthority)
{
    Bytes contents = signed_contents();
    auto data = gather_validation_data(contents, std::time(nullptr));
    ASSERT_TRUE(data) << data.error();
    EXPECT_THAT(data->failures, IsEmpty());
    // The signer and the authority by OCSP; the intermediate, which names only a CRL, by its CRL.
    ASSERT_EQ(data->ocsp_responses.size(), 2u);
    ASSERT_EQ(data->crls.size(), 1u);
    // Signer, intermediate, authority, and the root found in the system's trust.
    EXPECT_EQ(data->certificates.size(), 4u);
    std::string all = ocsp_check(data->ocsp_responses[0], "signer") + ocsp_check(data->ocsp_responses[1], "tsa");
    EXPECT_THAT(all, HasSubstr("Response verify OK"));
    EXPECT_THAT(all, AnyOf(HasSubstr("signer.pem: good"), HasSubstr("tsa.pem: good")));
    EXPECT_THAT(all, Not(HasSubstr("revoked")));

    // The /VRI key: SHA-1 of /Contents as the file holds it, upper-case hexadecimal.
    unsigned char sha1[20];
    EVP_Digest(contents.data(), contents.size(), sha1, nullptr, EVP_sha1(), nullptr);
    std::string expected;
    for (unsigned char byte : sha1)
        expected += fmt::format("{:02X}", byte);
    EXPECT_EQ(data->vri, expected);
}

TEST_F(RevocationTest, ARevokedSignerIsNamedAndItsEvidenceKept)
{
    Bytes contents = signed_contents();
    pki.revoke_signer();
    auto data = gather_validation_data(contents, std::time(nullptr));
    ASSERT_TRUE(data) << data.error();
    ASSERT_EQ(data->failures.size(), 1u);
    EXPECT_EQ(data->failures[0].name, "Test Signer");
    EXPECT_EQ(data->failures[0].reason, "revoked on 2026-01-01");
    // The responder's word that it is revoked goes into the document as well.
    ASSERT_EQ(data->ocsp_responses.size(), 2u);
    EXPECT_THAT(ocsp_check(data->ocsp_responses[0], "signer") + ocsp_check(data->ocsp_responses[1], "signer"), HasSubstr("revoked"));
}

TEST_F(RevocationTest, FallsBackToTheCrlAndNamesWhatCantBeHad)
{
    Bytes contents = signed_contents();
    pki.answer("/ocsp", HttpAnswer{503, "text/plain", {}});
    auto by_crl = gather_validation_data(contents, std::time(nullptr));
    ASSERT_TRUE(by_crl) << by_crl.error();
    EXPECT_THAT(by_crl->failures, IsEmpty());
    EXPECT_TRUE(by_crl->ocsp_responses.empty());
    EXPECT_EQ(by_crl->crls.size(), 3u);  // the intermediate's CRL for the signer and the authority, the root's for the intermediate

    pki.answer("/inter.crl", HttpAnswer{200, "text/plain", {'n', 'o'}});
    auto none = gather_validation_data(contents, std::time(nullptr));
    ASSERT_TRUE(none) << none.error();
    ASSERT_EQ(none->failures.size(), 2u);
    EXPECT_EQ(none->failures[0].name, "Test Signer");
    EXPECT_EQ(none->failures[0].reason, fmt::format("{} isn't a CRL", pki.url("/inter.crl")));
}

TEST_F(RevocationTest, TheGatheredDataJudgesTheSignatureWithTheServersGone)
{
    Bytes contents = signed_contents();
    auto gathered = gather_validation_data(contents, std::time(nullptr));
    ASSERT_TRUE(gathered) << gathered.error();
    pki.stop_server();

    // As the checker reads the file and its /DSS: the two ranges and the data the page appends.
    SignatureToCheck signature;
    std::ranges::copy(extract(pdf).range, signature.byte_range.begin());
    ReadRange read = [&](std::uint64_t offset, std::uint64_t length) -> std::expected<Bytes, std::string> {
        return Bytes(pdf.begin() + static_cast<long>(offset), pdf.begin() + static_cast<long>(offset + length));
    };
    ValidationData validation{gathered->certificates, gathered->crls, gathered->ocsp_responses};
    auto verdicts = verify_signatures(read, pdf.size(), std::span(&signature, 1), validation, TrustAnchors{}, std::time(nullptr));
    ASSERT_TRUE(verdicts) << verdicts.error();
    ASSERT_EQ(verdicts->size(), 1u);
    const auto& verdict = verdicts->front();
    EXPECT_EQ(verdict.integrity, Integrity::Valid) << verdict.problem;
    EXPECT_TRUE(verdict.timestamp_time.has_value());
    EXPECT_EQ(verdict.timestamp_authority, "Test Timestamp Authority");
    EXPECT_EQ(verdict.trust, Trust::Trusted);
    EXPECT_EQ(verdict.revocation, Revocation::Good);
}

}  // namespace
}  // namespace quiverly::signing
