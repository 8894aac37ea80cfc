// Software tokens for the tests: SoftHSM2 tokens in a folder of the test's own (SOFTHSM2_CONF),
// with keys and certificates of test identities imported by pkcs11-tool, and a folder of
// p11-kit module files naming SoftHSM (and whatever else a test adds). Nothing of the system's
// is touched. Also an NSS certificate database made with certutil and pk12util.
#pragma once

#include <filesystem>
#include <string>

#include "test_identities.hpp"

namespace quiverly::signing::test_support {

inline constexpr const char* softhsm_module = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
inline constexpr const char* user_pin = "1234";

struct ImportOptions {
    // The object id shared by the certificate and its keys, in hexadecimal.
    std::string id = "01";
    bool always_authenticate = false;
    // Also a public key object, as cards show beside their private keys.
    bool public_key = true;
    bool private_key = true;
    // The private key's CKA_ALLOWED_MECHANISMS, as pkcs11-tool names them ("RSA-PKCS-PSS"); empty
    // for none.
    std::string allowed_mechanisms;
};

class SoftTokens {
public:
    SoftTokens();
    // A new token with this label and the user PIN `user_pin`.
    void add_token(const std::string& label);
    // A test identity's certificate (and keys) on the token `label`.
    void import(const std::string& label, const IdentitySpec& spec, const ImportOptions& options = {});
    // The test CA's certificate, without a key.
    void import_ca(const std::string& label, const std::string& id = "99");
    // A module file in the modules folder.
    void add_module(const std::string& name, const std::string& path);

    // Runs pkcs11-tool on the token `label` with these arguments, logged in.
    CommandResult tool(const std::string& label, const std::string& arguments);

    TempDir dir;
    std::filesystem::path modules;
};

// An NSS database in `folder` holding a test identity (its key and certificate), protected by
// `password` when one is given, and another person's certificate without its key.
void make_nss_database(const std::filesystem::path& folder, const IdentitySpec& spec, const std::string& password = "");

}  // namespace quiverly::signing::test_support
