// Throw-away signing identities for the tests, made with libcrypto at run time: a test CA,
// certificates it issues with chosen validity and key usage, and PKCS#12 files of them.
// No private key is ever committed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quiverly::signing::test_support {

// RsaPss: an RSA key that allows only RSASSA-PSS (id-RSASSA-PSS in its certificate).
enum class KeyKind { Rsa, Ec, RsaPss };

struct IdentitySpec {
    std::string common_name = "Test Signer";
    KeyKind key = KeyKind::Ec;
    // Validity, in days from now (negative for the past).
    long not_before_days = -1;
    long not_after_days = 30;
    // A key usage extension; empty for none. "digitalSignature", "keyEncipherment", …
    std::string key_usage;
    // An extended key usage extension; empty for none. "critical,timeStamping", "OCSPSigning", …
    std::string extended_key_usage;
    // Leave the private key out of the PKCS#12 file.
    bool without_key = false;
};

// A folder that removes itself.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// A CA made once per process; its certificate as PEM is written by `write_ca`.
void write_ca(const std::filesystem::path& pem);

// The test CA's private key as PEM, for the openssl command to answer for the CA (OCSP).
void write_ca_key(const std::filesystem::path& pem);

// The test CA's certificate, DER.
std::vector<std::uint8_t> ca_der();

// A CRL of the test CA listing the certificates of the given PKCS#12 files as revoked
// `revoked_days_ago` days ago (none listed: a CRL that revokes nothing), DER.
std::vector<std::uint8_t> make_crl(const std::vector<std::vector<std::uint8_t>>& revoked_p12s, const std::string& password, long revoked_days_ago = 1);

// A PKCS#12 file of a certificate the test CA issued, with the CA in its chain.
std::vector<std::uint8_t> make_identity(const IdentitySpec& spec, const std::string& password);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Runs a shell command; its exit status and what it printed (stdout and stderr together).
struct CommandResult {
    int status;
    std::string output;
};
CommandResult run_command(const std::string& command);

// A one-page PDF prepared for signing: a signature field whose value holds the placeholders,
// with a hole of `hole_bytes` bytes (twice as many hexadecimal digits).
std::vector<std::uint8_t> prepared_pdf(std::size_t hole_bytes = 8192);

// The two signed ranges and the signature's DER (its padding cut off), read back from a
// signed file; throws when the file names no byte range.
struct Extracted {
    std::vector<std::uint8_t> content;
    std::vector<std::uint8_t> der;
    std::array<std::size_t, 4> range{};
};
Extracted extract(const std::vector<std::uint8_t>& pdf);

}  // namespace quiverly::signing::test_support
