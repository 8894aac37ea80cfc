// Package verification against packages signed by the real minisign command.
#include <gtest/gtest.h>

#include "updater/base64.hpp"
#include "updater/verify.hpp"
#include "signing.hpp"

using namespace quiverly::updater;
using quiverly::test::public_key;
using quiverly::test::sign;
using quiverly::test::SigForm;

namespace {

// Holds non-text bytes, so verification is not tied to text content.
const std::string package = "MZ pretend installer \x01\x02\x03 with some bytes";

// Views the string's bytes as unsigned bytes without copying them.
std::span<const std::uint8_t> bytes_of(const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Runs verify_package with defaults: announced version 0.3.0, signed version not required, and the
// default test key.
std::expected<void, std::string> check(const std::string& bytes, const std::string& signature, std::string_view version = "0.3.0",
    bool require = false, const std::string& key = public_key())
{
    return verify_package(bytes_of(bytes), signature, key, version, require);
}

}  // namespace

TEST(Verify, AcceptsPrehashedAndLegacySignaturesOfTheBytes)
{
    // Prehashed, the default form, and Legacy both verify; the comments lack a version field,
    // which is allowed since it is not required.
    EXPECT_TRUE(check(package, sign(package, "timestamp:1\tfile:q.exe")));
    EXPECT_TRUE(check(package, sign(package, "timestamp:1\tfile:q.exe", "test-minisign", SigForm::Legacy)));
    std::string empty;
    // An empty package verifies too.
    EXPECT_TRUE(check(empty, sign(empty, "timestamp:1")));
}

TEST(Verify, PieceByPieceAsTheBytesArrive)
{
    std::string big(100000, 'z');
    // Every seventh byte takes its index's low byte, so the package is not uniform.
    for (std::size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>(i);
    for (SigForm form : {SigForm::Prehashed, SigForm::Legacy}) {
        std::string sig = sign(big, "timestamp:1\tversion:0.3.0", "test-minisign", form);
        for (bool tamper : {false, true}) {
            std::string bytes = big;
            if (tamper)
                bytes[54321] ^= 0x20;
            // Requires the signed version, which the trusted comment carries.
            PackageVerifier verifier(sig, public_key(), "0.3.0", true);
            // Feeds 4096-byte pieces: 24 full ones and a last of 1,696 bytes, kept within the end
            // by the min.
            for (std::size_t at = 0; at < bytes.size(); at += 4096)
                verifier.update(bytes_of(bytes).subspan(at, std::min<std::size_t>(4096, bytes.size() - at)));
            // finish is handed the whole package as well as the pieces already fed; a flipped bit
            // at offset 54321, inside the fourteenth piece, must fail it.
            EXPECT_EQ(verifier.finish(bytes_of(bytes)).has_value(), !tamper);
        }
    }
    // Faults of the texts come out at the end, as from verify_package.
    PackageVerifier broken("c2ln!", public_key(), "0.3.0", false);
    broken.update(bytes_of(big));
    // The bad Base64 is reported not by construction or update but by finish, with the same text
    // verify_package gives.
    EXPECT_EQ(broken.finish(bytes_of(big)).error(), "Invalid symbol 33, offset 4.");
}

TEST(Verify, RefusesTamperedBytesCommentsAndOtherKeys)
{
    std::string sig = sign(package, "timestamp:1\tversion:0.3.0");
    std::string tampered = package;
    tampered[5] ^= 1;
    // A flipped bit inside, and one byte added at the end, both fail.
    EXPECT_EQ(check(tampered, sig).error(), "The signature verification failed");
    EXPECT_EQ(check(package + "x", sig).error(), "The signature verification failed");
    std::string legacy = sign(package, "timestamp:1", "test-minisign", SigForm::Legacy);
    // The legacy form also catches the change.
    EXPECT_EQ(check(tampered, legacy).error(), "The signature verification failed");

    // A trusted comment edited after signing breaks the global signature.
    auto text = base64_decode(sig);
    ASSERT_TRUE(text);
    std::string file(text->begin(), text->end());
    // 13 is the length of "version:0.3.0"; announcing 0.4.0 satisfies the version rule, so only
    // the global signature can catch the edit.
    file.replace(file.find("version:0.3.0"), 13, "version:0.4.0");
    EXPECT_EQ(check(package, base64_encode(file), "0.4.0").error(), "The signature verification failed");

    // Signing with another key, or checking with another key, both give the key-mismatch text.
    EXPECT_EQ(check(package, sign(package, "timestamp:1", "test-other-minisign")).error(),
        "The signature was created with a different key than the one provided");
    EXPECT_EQ(check(package, sig, "0.3.0", false, public_key("test-other-minisign")).error(),
        "The signature was created with a different key than the one provided");
}

TEST(Verify, SignedVersionRule)
{
    const std::string announced = "0.3.0";
    struct Case {
        const char* comment;
        const char* version;
        bool require;
        bool passes;
    };
    // The rows show a leading v ignored on either side for 0.3.0 but not for "nightly", no
    // trimming of a space after the colon, and build metadata compared too.
    const Case cases[] = {
        {"timestamp:1\tfile:q.exe", "0.3.0", false, true},
        {"timestamp:1\tfile:q.exe", "0.3.0", true, false},
        {"timestamp:1\tversion:v0.3.0", "0.3.0", false, true},
        {"timestamp:1\tversion:0.3.0", "v0.3.0", true, true},
        {"timestamp:1\tversion: 0.3.0", "0.3.0", false, false},
        {"timestamp:1\tversion:0.3.1", "0.3.0", false, false},
        {"timestamp:1\tversion:0.3.0+b1", "0.3.0", false, false},
        {"timestamp:1\tversion:nightly", "nightly", false, true},
        {"timestamp:1\tversion:vnightly", "nightly", false, false},
        {"version:0.3.0 timestamp:1", "0.3.0", false, false},  // one field: the value is all the rest
    };
    for (const auto& c : cases) {
        auto result = check_signed_version(c.comment, c.version, c.require);
        EXPECT_EQ(result.has_value(), c.passes) << c.comment << " / " << c.version;
    }
    // The signed value is quoted as it stands, space included, so two spaces follow "version".
    EXPECT_EQ(check_signed_version("timestamp:1\tversion: 0.3.0", announced, false).error(),
        "The update was signed for version  0.3.0 but the update endpoint announced version 0.3.0. The endpoint response may have been "
        "tampered with to force installing a different release.");
    EXPECT_EQ(check_signed_version("timestamp:1", announced, true).error(),
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. Re-sign and re-publish "
        "this release, or disable `requireSignedVersion`.");
    // Through the whole check, with a real signature.
    EXPECT_TRUE(check(package, sign(package, "timestamp:1\tversion:v0.3.0"), "0.3.0", true));
    EXPECT_FALSE(check(package, sign(package, "timestamp:1\tversion: 0.3.0"), "0.3.0"));
    EXPECT_FALSE(check(package, sign(package, "timestamp:1"), "0.3.0", true));
}

TEST(Verify, MalformedSignatureAndKeyTexts)
{
    std::string sig = sign(package, "timestamp:1");
    // Base64 faults in the signature text and in the key text come back unchanged from the
    // decoder.
    EXPECT_EQ(check(package, "c2ln!").error(), "Invalid symbol 33, offset 4.");
    EXPECT_EQ(check(package, sig, "0.3.0", false, "QR==").error(), "Invalid last symbol 82, offset 1.");
    // These bytes decode as Base64 but are not valid UTF-8, as 0xFF never is, so the long message
    // quoting the signature is given.
    std::string not_text = base64_encode(std::string("\xff\xfe\x00", 3));
    EXPECT_EQ(check(package, not_text).error(), "The signature " + not_text +
                                                    " could not be decoded, please check if it is a valid base64 string. The signature must be "
                                                    "the contents of the `.sig` file that the packaging tool writes, given as a string.");

    auto text = base64_decode(sig);
    std::string file(text->begin(), text->end());
    // Splits the decoded signature file at newlines and rejoins it without line drop, ending each
    // kept line with a newline.
    auto lines_without = [&](std::size_t drop) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < file.size()) {
            std::size_t nl = file.find('\n', at);
            lines.push_back(file.substr(at, nl - at));
            at = nl == std::string::npos ? file.size() : nl + 1;
        }
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (i != drop)
                out += lines[i] + "\n";
        return base64_encode(out);
    };
    EXPECT_EQ(check(package, lines_without(3)).error(), "Invalid encoding in minisign data");  // no global signature
    EXPECT_EQ(check(package, lines_without(2)).error(), "Invalid encoding in minisign data");  // no trusted comment
    // A file with only an untrusted comment and a too short signature line is refused the same
    // way.
    EXPECT_EQ(check(package, base64_encode("untrusted comment: x\nRWQ=\n")).error(), "Invalid encoding in minisign data");

    // Algorithm bytes other than "Ed" or "ED".
    std::string sig_line = file.substr(file.find('\n') + 1);
    sig_line = sig_line.substr(0, sig_line.find('\n'));
    auto raw = base64_decode(sig_line);
    ASSERT_TRUE(raw);
    (*raw)[1] = 'X';
    std::string odd = file;
    odd.replace(odd.find(sig_line), sig_line.size(), base64_encode(*raw));
    EXPECT_EQ(check(package, base64_encode(odd)).error(), "Unexpected signature algorithm");

    // A key line for another algorithm.
    auto key_text = base64_decode(public_key());
    // The key line, after the first newline of the key file, gets its first decoded byte changed.
    std::string key_file(key_text->begin(), key_text->end());
    std::string key_line = key_file.substr(key_file.find('\n') + 1);
    key_line = key_line.substr(0, key_line.find('\n'));
    auto key_raw = base64_decode(key_line);
    (*key_raw)[0] = 'X';
    key_file.replace(key_file.find(key_line), key_line.size(), base64_encode(*key_raw));
    // A key for another algorithm gives the unsupported-algorithm text rather than the signature
    // one.
    EXPECT_EQ(check(package, sig, "0.3.0", false, base64_encode(key_file)).error(), "This signature algorithm is not supported by this implementation");
}
