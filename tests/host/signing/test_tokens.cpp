// Certificates on tokens and in the NSS certificate store: the chooser's facts, the drivers'
// configuration, listing SoftHSM tokens made by the tests, logging in and signing on the token
// so that OpenSSL verifies the result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "signing/module_config.hpp"
#include "signing/prepared.hpp"
#include "signing/token_facts.hpp"
#include "signing/tokens.hpp"
#include "soft_token.hpp"
#include "test_identities.hpp"

namespace quiverly::signing {
namespace {

using namespace ::testing;
using namespace quiverly::signing::test_support;

// Whole seconds since the Unix epoch, the form that list, identity and certificate_facts take.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A test identity's certificate (DER) and facts.
struct Made {
    Bytes der;
    CertificateFacts facts;
};

// Makes a PKCS#12 from spec and takes its certificate back out, so the facts are read from the
// certificate's DER alone.
Made made(const IdentitySpec& spec)
{
    auto p12 = make_identity(spec, "pw");
    const unsigned char* cursor = p12.data();
    PKCS12* parsed = d2i_PKCS12(nullptr, &cursor, static_cast<long>(p12.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // "pw" is the password the PKCS#12 was made with. The key and chain are returned too and freed
    // below, since only the certificate is kept.
    EXPECT_EQ(PKCS12_parse(parsed, "pw", &key, &cert, &chain), 1);
    Made out;
    // The first i2d_X509 call, with null, measures the DER length; the second writes the DER and
    // moves write past its end.
    out.der.resize(static_cast<std::size_t>(i2d_X509(cert, nullptr)));
    unsigned char* write = out.der.data();
    i2d_X509(cert, &write);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    PKCS12_free(parsed);
    // value() throws when no facts can be read, so a certificate that certificate_facts rejects
    // fails the test.
    out.facts = certificate_facts(out.der, now()).value();
    return out;
}

TEST(TokenFacts, NamesDatesValidityAndUsage)
{
    struct Case {
        const char* what;
        long from_days;
        long to_days;
        const char* usage;
        Validity validity;
        bool may_sign;
        const char* reason_starts;
    };
    // Dates are days from now. Only the encryption-only usage loses may_sign; expired and
    // not-yet-valid certificates may still sign but carry a reason.
    const Case cases[] = {
        {"valid, no key usage", -1, 30, "", Validity::Valid, true, ""},
        {"non-repudiation only", -1, 30, "nonRepudiation", Validity::Valid, true, ""},
        {"encryption only", -1, 30, "keyEncipherment", Validity::Valid, false, ""},
        {"expired", -30, -2, "digitalSignature", Validity::Expired, true, "Expired on "},
        {"not yet valid", 3, 30, "digitalSignature", Validity::NotYetValid, true, "Not valid until "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdentitySpec spec;
        spec.common_name = "Zoë Card";
        spec.not_before_days = c.from_days;
        spec.not_after_days = c.to_days;
        spec.key_usage = c.usage;
        CertificateFacts facts = made(spec).facts;
        EXPECT_EQ(facts.common_name, "Zoë Card");
        EXPECT_EQ(facts.issuer_name, "Quiverly Test CA");
        EXPECT_EQ(facts.validity, c.validity);
        EXPECT_EQ(facts.may_sign, c.may_sign);
        // Reasons are matched by prefix because the rest of each one names a date.
        EXPECT_THAT(unusable_reason(facts), StartsWith(c.reason_starts));
        // An empty prefix matches anything, so valid certificates are checked for an exactly empty
        // reason.
        if (c.validity == Validity::Valid) {
            EXPECT_EQ(unusable_reason(facts), "");
        }
    }
    EXPECT_FALSE(certificate_facts(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, now()).has_value());
}

TEST(TokenFacts, KeyMatching)
{
    IdentitySpec rsa_spec;
    rsa_spec.key = KeyKind::Rsa;
    CertificateFacts rsa = made(rsa_spec).facts;
    // A second identity from the same spec has a key of its own, so its modulus differs while the
    // id can be the same.
    CertificateFacts other_rsa = made(rsa_spec).facts;
    CertificateFacts ec = made(IdentitySpec{}).facts;
    const Bytes id{0x01};
    const Bytes other_id{0x02};
    // A private RSA object shows its modulus, so it can match a certificate whatever its id.
    auto private_rsa = [](const CertificateFacts& of, Bytes key_id) {
        // Tokens often give the modulus with a leading zero byte.
        Bytes modulus{0x00};
        modulus.insert(modulus.end(), of.rsa_modulus.begin(), of.rsa_modulus.end());
        return KeyObject{KeyObject::Class::Private, std::move(key_id), modulus, {}};
    };
    // Builds a public EC key object that shows its point and no modulus.
    auto public_ec = [](const CertificateFacts& of, Bytes key_id) {
        // CKA_EC_POINT as a DER OCTET STRING around the point.
        Bytes point{0x04, static_cast<std::uint8_t>(of.ec_point.size())};
        // The length written just above takes one byte, which is valid DER only for points shorter
        // than 128 bytes.
        point.insert(point.end(), of.ec_point.begin(), of.ec_point.end());
        return KeyObject{KeyObject::Class::Public, std::move(key_id), {}, point};
    };
    // An EC private key object shows no point, so only its id can tie it to a certificate.
    KeyObject private_ec{KeyObject::Class::Private, id, {}, {}};
    struct Case {
        const char* what;
        const CertificateFacts& facts;
        std::vector<KeyObject> keys;
        // hidden marks a token whose private keys stay out of sight until login.
        bool hidden;
        KeyMatch expected;
    };
    const Case cases[] = {
        {"RSA key by its modulus, whatever its id", rsa, {private_rsa(rsa, other_id)}, false, KeyMatch::Found},
        {"another RSA key with the same id", rsa, {private_rsa(other_rsa, id)}, false, KeyMatch::None},
        {"EC private key by id (its point isn't shown)", ec, {private_ec}, false, KeyMatch::Found},
        {"EC private key of another id", ec, {KeyObject{KeyObject::Class::Private, other_id, {}, {}}}, false, KeyMatch::None},
        {"an RSA key can't be an EC certificate's", ec, {private_rsa(rsa, id)}, false, KeyMatch::None},
        {"hidden private keys, public key by its point", ec, {public_ec(ec, other_id)}, true, KeyMatch::Found},
        {"hidden private keys, only other public keys", rsa, {public_ec(ec, id)}, true, KeyMatch::None},
        {"hidden private keys, nothing shown", rsa, {}, true, KeyMatch::AfterLogin},
        {"nothing on a token without a login", rsa, {}, false, KeyMatch::None},
        {"a public key alone where private keys show", ec, {public_ec(ec, id)}, false, KeyMatch::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The certificate's own id is 0x01 in every case; only the key objects vary.
        EXPECT_EQ(match_key(c.facts, id, c.keys, c.hidden), c.expected);
    }
}

TEST(ModuleConfig, ReadsTheModuleAndItsLimits)
{
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // A module line counts only when enable-in names the application or is absent, when disable-in
    // doesn't name it, and when the file sets no trust policy. Keys and values are trimmed, and
    // comments and CR are ignored.
    const Case cases[] = {
        {"module: /usr/lib/x.so\n", "/usr/lib/x.so"},
        {"# comment\n  module :  opensc-pkcs11.so  \r\n", "opensc-pkcs11.so"},
        {"module: a.so\nenable-in: firefox, quiverly\n", "a.so"},
        {"module: a.so\nenable-in: firefox\n", std::nullopt},
        {"module: a.so\ndisable-in: p11-kit-proxy,quiverly\n", std::nullopt},
        {"module: p11-kit-trust.so\ntrust-policy: yes\n", std::nullopt},
        {"remote: |ssh host\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // "quiverly" is the application name that enable-in and disable-in are checked against.
        EXPECT_EQ(module_path_from_config(c.text, "quiverly"), c.expected);
    }

    // The user's file of a name hides the system's; every name comes once.
    TempDir dir;
    // The user folder is listed first, so its card.module hides the system's.
    std::filesystem::create_directories(dir.path / "user");
    std::filesystem::create_directories(dir.path / "system");
    std::ofstream(dir.path / "user" / "card.module") << "module: /user/card.so\n";
    // A file without the .module ending is ignored even though its text names a module.
    std::ofstream(dir.path / "user" / "notes.txt") << "module: /not/a/module.so\n";
    std::ofstream(dir.path / "system" / "card.module") << "module: /system/card.so\n";
    std::ofstream(dir.path / "system" / "other.module") << "module: /system/other.so\n";
    // A second name for a driver path already taken is dropped, which leaves two entries.
    std::ofstream(dir.path / "system" / "same-driver.module") << "module: /system/other.so\n";
    // A folder that doesn't exist is skipped without an error.
    auto modules = configured_modules({dir.path / "user", dir.path / "system", dir.path / "missing"}, "quiverly");
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].name, "card");
    EXPECT_EQ(modules[0].path, "/user/card.so");
    EXPECT_EQ(modules[1].name, "other");
}

// Two SoftHSM tokens: "Test Card" with an RSA signer, an EC signer whose key asks for the PIN
// at every signature, an expired signer, a certificate without a key and the CA; "Second
// Card" with an EC signer. A driver that fails to load beside them.
class TokensTest : public Test {
protected:
    // Both tokens are made once and shared by every test in the suite.
    static void SetUpTestSuite()
    {
        soft = std::make_unique<SoftTokens>();
        soft->add_token("Test Card");
        soft->add_token("Second Card");
        IdentitySpec rsa;
        rsa.common_name = "Rita Card";
        rsa.key = KeyKind::Rsa;
        rsa.key_usage = "digitalSignature,nonRepudiation";
        soft->import("Test Card", rsa, {.id = "01"});
        IdentitySpec always;
        always.common_name = "Ada Always";
        // always_authenticate makes this key ask for the PIN at each signature.
        soft->import("Test Card", always, {.id = "02", .always_authenticate = true});
        IdentitySpec expired;
        expired.common_name = "Old Card";
        expired.not_before_days = -60;
        expired.not_after_days = -1;
        soft->import("Test Card", expired, {.id = "03"});
        IdentitySpec keyless;
        keyless.common_name = "No Key";
        // Neither key half is imported, so this certificate has no key and is left out of
        // listings.
        soft->import("Test Card", keyless, {.id = "04", .public_key = false, .private_key = false});
        soft->import_ca("Test Card");
        IdentitySpec second;
        second.common_name = "Eve Second";
        soft->import("Second Card", second, {.id = "01"});
        IdentitySpec pss;
        pss.common_name = "Paula Pss";
        pss.key = KeyKind::Rsa;
        // The token allows this key, under an ordinary RSA certificate, to sign only with
        // RSASSA-PSS.
        soft->import("Second Card", pss, {.id = "02", .allowed_mechanisms = "RSA-PKCS-PSS"});
        IdentitySpec pss_certificate;
        pss_certificate.common_name = "Pia Pss";
        // Here the certificate itself names its key as RSASSA-PSS.
        pss_certificate.key = KeyKind::RsaPss;
        soft->import("Second Card", pss_certificate, {.id = "03"});
        soft->add_module("broken", "/nonexistent/libbroken-pkcs11.so");
    }
    static void TearDownTestSuite() { soft.reset(); }

    Tokens::Options options() const
    {
        Tokens::Options options;
        options.module_folders = {soft->modules};
        // Points at a store that doesn't exist, so only the soft tokens count.
        options.nss_database = soft->dir.path / "no-nss";
        return options;
    }

    // Returns the first certificate with that common name, or null.
    static const TokenCertificate* named(const TokenListing& listing, std::string_view name)
    {
        for (const auto& found : listing.certificates)
            if (found.facts.common_name == name)
                return &found;
        return nullptr;
    }

    static inline std::unique_ptr<SoftTokens> soft;
};

TEST_F(TokensTest, ListsSigningCertificatesWithTheirKeysAndNamesFailedDrivers)
{
    // Each test builds its own Tokens over the shared soft tokens.
    Tokens tokens(options());
    TokenListing listing = tokens.list(now());
    std::vector<std::string> names;
    for (const auto& found : listing.certificates)
        names.push_back(found.facts.common_name);
    // Usable first, by name; the expired one last; no CA, nothing without a key.
    EXPECT_THAT(names, ElementsAre("Ada Always", "Eve Second", "Paula Pss", "Pia Pss", "Rita Card", "Old Card"));
    const TokenCertificate* rita = named(listing, "Rita Card");
    ASSERT_NE(rita, nullptr);
    EXPECT_EQ(rita->location, "Test Card");
    EXPECT_EQ(rita->facts.issuer_name, "Quiverly Test CA");
    EXPECT_EQ(rita->reason, "");
    EXPECT_EQ(named(listing, "Eve Second")->location, "Second Card");
    EXPECT_THAT(named(listing, "Old Card")->reason, StartsWith("Expired on "));
    EXPECT_THAT(listing.failures, ElementsAre("The card driver broken couldn't be loaded."));

    // A second look (another tab's) names the same certificates alike: a choice made before
    // still opens. A name never listed doesn't.
    std::string chosen = rita->id;
    TokenListing again = tokens.list(now());
    // The second listing has six again and the same id for the same certificate, so ids stay
    // stable across listings.
    EXPECT_EQ(again.certificates.size(), 6u);
    EXPECT_EQ(named(again, "Rita Card")->id, chosen);
    EXPECT_TRUE(tokens.open(chosen).has_value());
    // An id never listed is refused, and the message asks the user to look again.
    auto unknown = tokens.open("0123");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_THAT(unknown.error(), HasSubstr("look again"));
}

TEST_F(TokensTest, WrongPinThenSignsOnTheTokenAndOpenSslVerifies)
{
    for (const char* name : {"Rita Card", "Eve Second"}) {
        SCOPED_TRACE(name);
        Tokens tokens(options());
        TokenListing listing = tokens.list(now());
        // value() throws if the chosen certificate's key won't open.
        auto key = tokens.open(named(listing, name)->id).value();
        EXPECT_TRUE(key->needs_login());
        EXPECT_FALSE(key->pin_pad());
        std::string wrong = "0000";
        // login takes the PIN by reference and empties it, on failure as on success.
        auto refused = key->login(wrong);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, LoginFailure::WrongPin);
        EXPECT_EQ(refused.error().message, "That PIN wasn't accepted.");
        EXPECT_EQ(wrong, "");
        std::string pin = user_pin;
        ASSERT_TRUE(key->login(pin).has_value());
        EXPECT_EQ(pin, "");
        EXPECT_FALSE(key->always_authenticate());
        // identity builds a signing identity on the logged-in key, checked at the given time.
        auto identity = key->identity(now());
        ASSERT_TRUE(identity.has_value()) << identity.error();
        EXPECT_EQ(identity->info().common_name, name);

        auto pdf = prepared_pdf();
        auto signed_ = sign_prepared(pdf, *identity);
        ASSERT_TRUE(signed_.has_value()) << signed_.error();
        TempDir out;
        write_bytes(out.path / "signed.pdf", pdf);
        write_ca(out.path / "ca.pem");
        // The signature's DER and the signed ranges, cut out with the ranges the file gives.
        Extracted parts = extract(pdf);
        write_bytes(out.path / "content.bin", parts.content);
        write_bytes(out.path / "sig.der", parts.der);
        // The cd lets the command use bare file names inside the temporary folder.
        auto verified = run_command(fmt::format("cd '{}' && openssl cms -verify -binary -inform DER -in sig.der -content content.bin "
                                                "-CAfile ca.pem -purpose any -out /dev/null",
                                                out.path.string()));
        EXPECT_EQ(verified.status, 0) << verified.output;
        // PAdES baseline, as with a key from a file: the time is in /M, never in the CMS.
        auto attributes = run_command(fmt::format("cd '{}' && openssl cms -cmsout -print -noout -inform DER -in sig.der", out.path.string()));
        EXPECT_THAT(attributes.output, Not(HasSubstr("signingTime")));
        EXPECT_THAT(attributes.output, HasSubstr("messageDigest"));
        // A key that allows PKCS#1 v1.5 keeps it.
        EXPECT_THAT(attributes.output, Not(HasSubstr("rsassaPss")));
        // The chain came from the token: the CA is in the signature too.
        auto printed = run_command(fmt::format("cd '{}' && openssl pkcs7 -inform DER -in sig.der -print_certs -noout", out.path.string()));
        // Only Test Card holds the CA, so only its signer's chain can include it.
        if (std::string_view(name) == "Rita Card") {
            EXPECT_THAT(printed.output, HasSubstr("Quiverly Test CA"));
        }
    }
}

// RSA keys that may sign only with RSASSA-PSS: one the token restricts (its allowed mechanisms)
// under an ordinary RSA certificate, and one whose certificate names it id-RSASSA-PSS. The token
// pads (CKM_RSA_PKCS_PSS with SHA-256, MGF1-SHA-256, salt 32), the signer's algorithm says so,
// and OpenSSL verifies; poppler too where it can check such keys at all.
TEST_F(TokensTest, PssOnlyKeysSignWithPss)
{
    struct Case {
        const char* name;
        bool poppler_checks;
    };
    // poppler 22.12 with NSS 3.87 calls any signature of an id-RSASSA-PSS certificate's key invalid.
    for (const Case& c : {Case{"Paula Pss", true}, Case{"Pia Pss", false}}) {
        SCOPED_TRACE(c.name);
        Tokens tokens(options());
        TokenListing listing = tokens.list(now());
        // Both PSS signers must be listed before the rest of the case can run.
        ASSERT_NE(named(listing, c.name), nullptr);
        auto key = tokens.open(named(listing, c.name)->id).value();
        std::string pin = user_pin;
        ASSERT_TRUE(key->login(pin).has_value());
        auto identity = key->identity(now());
        ASSERT_TRUE(identity.has_value()) << identity.error();
        auto pdf = prepared_pdf();
        auto signed_ = sign_prepared(pdf, *identity);
        ASSERT_TRUE(signed_.has_value()) << signed_.error();

        TempDir out;
        write_bytes(out.path / "signed.pdf", pdf);
        write_ca(out.path / "ca.pem");
        Extracted parts = extract(pdf);
        write_bytes(out.path / "content.bin", parts.content);
        write_bytes(out.path / "sig.der", parts.der);
        auto verified = run_command(fmt::format("cd '{}' && openssl cms -verify -binary -inform DER -in sig.der -content content.bin "
                                                "-CAfile ca.pem -purpose any -out /dev/null",
                                                out.path.string()));
        EXPECT_EQ(verified.status, 0) << verified.output;
        // asn1parse prints the algorithm identifiers, which must show PSS with MGF1.
        auto parsed = run_command(fmt::format("cd '{}' && openssl asn1parse -inform DER -in sig.der", out.path.string()));
        EXPECT_THAT(parsed.output, HasSubstr("rsassaPss"));
        EXPECT_THAT(parsed.output, HasSubstr(":mgf1"));
        // The signer whose certificate itself names PSS is skipped here, for the reason given
        // above the loop.
        if (!c.poppler_checks)
            continue;
        // pdfsig needs an NSS database in which the test CA is trusted.
        std::string nss = "sql:" + (out.path / "nss").string();
        std::filesystem::create_directory(out.path / "nss");
        ASSERT_EQ(run_command(fmt::format("certutil -N -d {} --empty-password", nss)).status, 0);
        ASSERT_EQ(run_command(fmt::format("certutil -A -d {} -n quiverly-test-ca -t CT,C,C -i {}", nss, (out.path / "ca.pem").string())).status, 0);
        auto poppler = run_command(fmt::format("pdfsig -nssdir {} {}", nss, (out.path / "signed.pdf").string()));
        EXPECT_THAT(poppler.output, HasSubstr(fmt::format("Signer Certificate Common Name: {}", c.name)));
        EXPECT_THAT(poppler.output, HasSubstr("Signature Validation: Signature is Valid."));
    }
}

TEST_F(TokensTest, AlwaysAuthenticateKeyWantsThePinForTheSignature)
{
    Tokens tokens(options());
    TokenListing listing = tokens.list(now());
    auto key = tokens.open(named(listing, "Ada Always")->id).value();
    std::string pin = user_pin;
    ASSERT_TRUE(key->login(pin).has_value());
    // After login this key reports always_authenticate, unlike the other signers.
    EXPECT_TRUE(key->always_authenticate());
    auto identity = key->identity(now()).value();

    // Without the PIN for the signature nothing is signed, and the card says why.
    auto pdf = prepared_pdf();
    auto refused = sign_prepared(pdf, identity);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), HasSubstr("asks for the PIN at each signature"));

    std::string wrong = "9999";
    // give_signature_pin empties the string it is handed, as login does.
    key->give_signature_pin(wrong);
    EXPECT_EQ(wrong, "");
    // sign_prepared writes into the PDF it is given, so each try starts from a fresh prepared
    // file.
    pdf = prepared_pdf();
    refused = sign_prepared(pdf, identity);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), StartsWith("That PIN wasn't accepted."));

    // Each PIN serves one signature.
    for (int round = 0; round < 2; ++round) {
        std::string again = user_pin;
        key->give_signature_pin(again);
        auto fresh = prepared_pdf();
        auto signed_ = sign_prepared(fresh, identity);
        EXPECT_TRUE(signed_.has_value()) << (signed_ ? "" : signed_.error());
    }
    // Each of the two PINs served one signature, so a third signature with no new PIN fails.
    auto unasked = prepared_pdf();
    EXPECT_FALSE(sign_prepared(unasked, identity).has_value());
}

TEST_F(TokensTest, TheKeyStaysOnTheTokenUnextractable)
{
    Tokens tokens(options());
    TokenListing listing = tokens.list(now());
    auto key = tokens.open(named(listing, "Rita Card")->id).value();
    std::string pin = user_pin;
    ASSERT_TRUE(key->login(pin).has_value());
    auto identity = key->identity(now()).value();
    auto pdf = prepared_pdf();
    ASSERT_TRUE(sign_prepared(pdf, identity).has_value());
    // pkcs11-tool names "extractable" among a key's access flags when it is.
    auto objects = soft->tool("Test Card", "--list-objects --type privkey --id 01");
    // The key is flagged sensitive and is never named extractable.
    EXPECT_THAT(objects.output, HasSubstr("Access:     sensitive"));
    EXPECT_THAT(objects.output, Not(HasSubstr("extractable")));
}

TEST_F(TokensTest, CertificateStoreIsListedBesideTheCards)
{
    TempDir home;
    IdentitySpec spec;
    spec.common_name = "Nora Store";
    spec.key_usage = "digitalSignature";
    // Makes an NSS database holding this identity; with_store then points the listing at it
    // instead of the missing store.
    make_nss_database(home.path / "nssdb", spec);
    Tokens::Options with_store = options();
    with_store.nss_database = home.path / "nssdb";
    Tokens tokens(with_store);
    TokenListing listing = tokens.list(now());
    const TokenCertificate* nora = named(listing, "Nora Store");
    ASSERT_NE(nora, nullptr);
    // Certificates from the store are listed under this fixed location label.
    EXPECT_EQ(nora->location, "This computer's certificate store");
    EXPECT_NE(named(listing, "Rita Card"), nullptr);

    // Another person's certificate, without its key, isn't offered.
    EXPECT_EQ(named(listing, "Someone Else"), nullptr);

    // A database without a password needs no PIN; its key signs in place.
    auto key = tokens.open(nora->id).value();
    EXPECT_FALSE(key->needs_login());
    std::string none;
    // When no login is needed, an empty PIN still logs in.
    ASSERT_TRUE(key->login(none).has_value());
    auto identity = key->identity(now()).value();
    auto pdf = prepared_pdf();
    auto signed_ = sign_prepared(pdf, identity);
    EXPECT_TRUE(signed_.has_value()) << (signed_ ? "" : signed_.error());
}

// A card with a PIN retry counter, and one taken out before the signature.
class LimitedCardTest : public Test {
protected:
    // SetUp rather than SetUpTestSuite, so each test gets a new card and a used-up retry counter
    // or a removal doesn't carry over.
    void SetUp() override
    {
        soft.add_token("Limited Card");
        IdentitySpec spec;
        spec.common_name = "Lim Card";
        soft.import("Limited Card", spec);
        std::filesystem::create_directories(soft.dir.path / "limited");
        // The .module file names LIMITED_CARD_MODULE, a driver path set at build time, so listing
        // loads that driver for the card.
        std::ofstream(soft.dir.path / "limited" / "limited.module") << "module: " << LIMITED_CARD_MODULE << "\n";
        // LIMITED_CARD_REMOVED names a file inside the test folder; writing that file is how a
        // test takes the card out.
        setenv("LIMITED_CARD_REMOVED", (soft.dir.path / "removed").c_str(), 1);
    }

    // Expects exactly one certificate and opens it; value() throws if it won't open.
    std::shared_ptr<TokenKey> open_key(Tokens& tokens)
    {
        TokenListing listing = tokens.list(now());
        EXPECT_EQ(listing.certificates.size(), 1u);
        return tokens.open(listing.certificates.at(0).id).value();
    }

    Tokens::Options options()
    {
        Tokens::Options options;
        options.module_folders = {soft.dir.path / "limited"};
        options.nss_database = soft.dir.path / "no-nss";
        return options;
    }

    SoftTokens soft;
};

TEST_F(LimitedCardTest, WarnsBeforeTheLastTryAndThenIsLocked)
{
    Tokens tokens(options());
    auto key = open_key(tokens);
    // Three wrong PINs in a row: the second warns that one try is left, and the third locks the
    // card.
    const std::pair<LoginFailure, std::string> expected[] = {
        {LoginFailure::WrongPin, "That PIN wasn't accepted."},
        {LoginFailure::WrongPin, "That PIN wasn't accepted. Careful: one try left before the card locks."},
        {LoginFailure::Locked, "The card is locked: too many wrong PINs."},
    };
    for (const auto& [kind, message] : expected) {
        std::string wrong = "0000";
        auto refused = key->login(wrong);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, kind);
        EXPECT_EQ(refused.error().message, message);
    }
    // Locked: even the right PIN is refused now.
    std::string right = user_pin;
    // Once the card is locked, even the right PIN gets the locked message.
    auto locked = key->login(right);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().message, "The card is locked: too many wrong PINs.");
}

TEST_F(LimitedCardTest, ACardTakenOutBeforeTheSignatureSignsNothing)
{
    Tokens tokens(options());
    auto key = open_key(tokens);
    std::string pin = user_pin;
    ASSERT_TRUE(key->login(pin).has_value());
    auto identity = key->identity(now()).value();
    // The card is taken out after login and after the identity is built, just before the
    // signature.
    std::ofstream(soft.dir.path / "removed") << "out";
    auto pdf = prepared_pdf();
    auto refused = sign_prepared(pdf, identity);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The card was removed before the signature was made; nothing was saved.");
}

TEST_F(LimitedCardTest, APinPadTakesThePinOnTheReader)
{
    // The reader "types" the PIN only for a login that hands it none.
    setenv("LIMITED_CARD_PIN_PAD", user_pin, 1);
    Tokens tokens(options());
    auto key = open_key(tokens);
    EXPECT_TRUE(key->pin_pad());
    std::string ignored = "not this";
    // The PIN handed in here goes unused; the reader supplies its own.
    auto logged_in = key->login(ignored);
    // The variable is unset right after the login, so no later test sees a pin pad.
    unsetenv("LIMITED_CARD_PIN_PAD");
    ASSERT_TRUE(logged_in.has_value()) << logged_in.error().message;
    auto identity = key->identity(now()).value();
    auto pdf = prepared_pdf();
    EXPECT_TRUE(sign_prepared(pdf, identity).has_value());
}

TEST(Tokens, APasswordProtectedStoreAsksItLikeACardsPin)
{
    TempDir home;
    IdentitySpec spec;
    spec.common_name = "Paula Protected";
    // The third argument protects the store with a password, which then plays the part of a PIN.
    make_nss_database(home.path / "nssdb", spec, "store secret");
    Tokens::Options options;
    options.module_folders = {home.path / "no-modules"};
    options.nss_database = home.path / "nssdb";
    Tokens tokens(options);
    TokenListing listing = tokens.list(now());
    // Its keys hide until the password is given, yet only the certificate with a key is offered.
    ASSERT_EQ(listing.certificates.size(), 1u);
    EXPECT_EQ(listing.certificates[0].facts.common_name, "Paula Protected");
    auto key = tokens.open(listing.certificates[0].id).value();
    // The password-protected store is labelled like the one without a password.
    EXPECT_EQ(key->label(), "This computer's certificate store");
    EXPECT_TRUE(key->needs_login());
    std::string wrong = "guess";
    auto refused = key->login(wrong);
    ASSERT_FALSE(refused.has_value());
    // A wrong store password gets the same message as a wrong card PIN.
    EXPECT_EQ(refused.error().message, "That PIN wasn't accepted.");
    std::string right = "store secret";
    ASSERT_TRUE(key->login(right).has_value());
    auto identity = key->identity(now()).value();
    auto pdf = prepared_pdf();
    EXPECT_TRUE(sign_prepared(pdf, identity).has_value());
}

TEST(Tokens, NoConfigurationOffersNothingAndFailsNothing)
{
    // With folders that don't exist, nothing is listed, no failure or empty reader is reported,
    // and no id opens.
    TempDir empty;
    Tokens::Options options;
    options.module_folders = {empty.path / "none"};
    options.nss_database = empty.path / "none";
    Tokens tokens(options);
    TokenListing listing = tokens.list(now());
    EXPECT_TRUE(listing.certificates.empty());
    EXPECT_TRUE(listing.failures.empty());
    EXPECT_TRUE(listing.empty_readers.empty());
    EXPECT_FALSE(tokens.open("anything").has_value());
}

}  // namespace
}  // namespace quiverly::signing
