/*
 * Builds the software tokens by running the command-line tools. Each SoftTokens owns a temporary
 * folder holding the SoftHSM token store, its configuration and the modules folder, and points
 * SOFTHSM2_CONF at that configuration for the whole process. A token must exist through add_token
 * before import or import_ca write to it, since every write goes through tool, which logs in to
 * the labelled token with user_pin. Identities reach a token as DER files that write_parts cuts
 * out of a PKCS#12 made by make_identity, and make_nss_database takes the same path into an NSS
 * database. Any failing command throws with its output.
 */
#include "soft_token.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

namespace quiverly::signing::test_support {

namespace {

// Turns a nonzero exit status into an exception carrying the command's combined output, so a
// failed setup step stops the test at once instead of leaving a half-built token.
void must(const CommandResult& result, const std::string& what)
{
    if (result.status != 0)
        throw std::runtime_error(fmt::format("{} failed: {}", what, result.output));
}

// Single quotes keep paths and labels with spaces as one shell word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The identity's key, certificate and public key as DER files in `folder`.
void write_parts(const std::filesystem::path& folder, const IdentitySpec& spec)
{
    // The PKCS#12 is protected with the fixed password "pw", which each openssl command below
    // passes back with -passin.
    write_bytes(folder / "id.p12", make_identity(spec, "pw"));
    std::string p12 = quoted((folder / "id.p12").string());
    std::string to = quoted(folder.string());
    // pkcs11-tool reads RSA-PSS keys only as plain RSA keys (PKCS#1): the same numbers.
    must(run_command(fmt::format("openssl pkcs12 -in {} -passin pass:pw -nocerts -nodes | openssl {} -outform DER -out {}/key.der", p12,
                                 spec.key == KeyKind::RsaPss ? "rsa -traditional" : "pkey", to)),
         "key");
    // Derived from the key.der just written, so the public key has the same form as the key chosen
    // above.
    must(run_command(fmt::format("openssl pkey -inform DER -in {0}/key.der -pubout -outform DER -out {0}/pub.der", to)), "public key");
    // -clcerts keeps only the identity's own certificate and leaves out the CA that make_identity
    // puts in the chain.
    must(run_command(fmt::format("openssl pkcs12 -in {} -passin pass:pw -nokeys -clcerts | openssl x509 -outform DER -out {}/cert.der", p12, to)),
         "certificate");
}

}  // namespace

// Order matters: the configuration file and SOFTHSM2_CONF must be in place before any
// softhsm2-util or pkcs11-tool run, because SoftHSM reads its token folder from that file.
SoftTokens::SoftTokens()
{
    std::filesystem::create_directories(dir.path / "tokens");
    modules = dir.path / "modules";
    std::filesystem::create_directories(modules);
    std::ofstream(dir.path / "softhsm2.conf") << fmt::format("directories.tokendir = {}\nobjectstore.backend = file\nlog.level = ERROR\n",
                                                             (dir.path / "tokens").string());
    // The last argument 1 overwrites any earlier value, so the newest SoftTokens in a process
    // decides where SoftHSM looks.
    setenv("SOFTHSM2_CONF", (dir.path / "softhsm2.conf").c_str(), 1);
    // SoftHSM is always listed, so the modules folder names at least this one driver.
    add_module("softhsm2", softhsm_module);
}

void SoftTokens::add_module(const std::string& name, const std::string& path)
{
    // One file per module, named after `name`; adding the same name again truncates and replaces
    // the file.
    std::ofstream(modules / (name + ".module")) << "# A test's own driver\nmodule: " << path << "\n";
}

void SoftTokens::add_token(const std::string& label)
{
    // --free takes the first slot without a token, so each call adds a new token beside the
    // earlier ones.
    must(run_command(fmt::format("softhsm2-util --init-token --free --label {} --pin {} --so-pin 99999999", quoted(label), user_pin)),
         "softhsm2-util");
}

CommandResult SoftTokens::tool(const std::string& label, const std::string& arguments)
{
    // Every call logs in with user_pin, so it works only on tokens made by add_token; the caller
    // checks the status or hands the result to must.
    return run_command(fmt::format("pkcs11-tool --module {} --token-label {} --login --pin {} {}", softhsm_module, quoted(label), user_pin, arguments));
}

void SoftTokens::import(const std::string& label, const IdentitySpec& spec, const ImportOptions& options)
{
    // Each object id gets its own parts folder, so identities imported under different ids keep
    // their files apart; a repeated id overwrites the earlier files.
    auto parts = dir.path / fmt::format("parts-{}", options.id);
    std::filesystem::create_directories(parts);
    write_parts(parts, spec);
    std::string at = quoted(parts.string());
    // The key, public key and certificate all carry options.id, which is what ties them together
    // on the token; the empty strings leave an option out of the command.
    if (options.private_key)
        must(tool(label, fmt::format("--write-object {}/key.der --type privkey --id {} --usage-sign --sensitive --private {} {}", at, options.id,
                                     options.always_authenticate ? "--always-auth" : "",
                                     options.allowed_mechanisms.empty() ? "" : "--allowed-mechanisms " + options.allowed_mechanisms)),
             "importing the key");
    if (options.public_key)
        must(tool(label, fmt::format("--write-object {}/pub.der --type pubkey --id {}", at, options.id)), "importing the public key");
    // The certificate is always written, even when both key objects are left out.
    must(tool(label, fmt::format("--write-object {}/cert.der --type cert --id {}", at, options.id)), "importing the certificate");
}

void SoftTokens::import_ca(const std::string& label, const std::string& id)
{
    // The CA is written as PEM into the SoftTokens folder and converted there to DER, the same
    // form write_parts gives the other objects.
    write_ca(dir.path / "ca.pem");
    must(run_command(fmt::format("openssl x509 -in {0}/ca.pem -outform DER -out {0}/ca.der", quoted(dir.path.string()))), "CA");
    // Only a certificate object is written, under `id` ("99" by default), so no key on the token
    // shares its id.
    must(tool(label, fmt::format("--write-object {}/ca.der --type cert --id {}", quoted(dir.path.string()), id)), "importing the CA");
}

void make_nss_database(const std::filesystem::path& folder, const IdentitySpec& spec, const std::string& password)
{
    // Creates the database, imports the identity's PKCS#12, adds a second certificate without its
    // key, and finally removes the scratch files so the folder keeps only the database.
    std::filesystem::create_directories(folder / "parts");
    write_bytes(folder / "id.p12", make_identity(spec, "pw"));
    std::string at = quoted(folder.string());
    std::ofstream(folder / "parts" / "password") << password << "\n";
    // With no password, certutil makes the database with --empty-password and pk12util gets no -k;
    // otherwise both read the password from the same file.
    std::string key_password = password.empty() ? "" : fmt::format("-k {}/parts/password", at);
    must(run_command(password.empty() ? fmt::format("certutil -N -d sql:{} --empty-password", at)
                                      : fmt::format("certutil -N -d sql:{0} -f {0}/parts/password", at)),
         "certutil");
    must(run_command(fmt::format("pk12util -i {0}/id.p12 -d sql:{0} -W pw {1}", at, key_password)), "pk12util");
    IdentitySpec other;
    other.common_name = "Someone Else";
    // write_parts makes a fresh CA-issued identity; only its cert.der is used here, as a
    // certificate without a key.
    write_parts(folder / "parts", other);
    // The trust argument ",," gives the certificate no trust flags.
    must(run_command(fmt::format("certutil -A -d sql:{0} -n someone -t ,, -i {0}/parts/cert.der", at)), "certutil -A");
    // Removes the password file and the key parts together with the rest of the scratch files.
    std::filesystem::remove_all(folder / "parts");
    std::filesystem::remove(folder / "id.p12");
}

}  // namespace quiverly::signing::test_support
