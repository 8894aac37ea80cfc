// The signature-checking commands: check the signatures of an opened file, and keep the
// certificates the user chose to trust (in the user's data folder, one file each, 0600).
#pragma once

#include <future>
#include <string>
#include <string_view>

#include "documents/ranges.hpp"
#include "shell/shell.hpp"

namespace quiverly {

class VerifyCommands {
public:
    // `trust_folder` holds the user's trusted certificates; empty when there is no data folder.
    // Starts reading the system's trusted certificates in the background, so that the first
    // check, soon after a document opens, finds them ready.
    explicit VerifyCommands(std::string trust_folder);

    static bool handles(std::string_view command);
    // The folder in the user's data folder, or empty.
    static std::string default_trust_folder();

    // Every failure is a reply, never an exception.
    shell::Reply run(const shell::Request& request, files::OpenedFiles& opened) const;

private:
    // {path, opened, signatures: [{byteRange: [4 numbers], claimed?: Unix seconds}],
    //  validation?: {certificates, crls, ocsps: [Base64 DER]}} → one verdict per signature.
    shell::Reply verify_signatures(const shell::Request& request, files::OpenedFiles& opened) const;
    // {certificate: Base64 DER} → its facts, once kept.
    shell::Reply trust_certificate(const shell::Request& request) const;
    // {fingerprint}: forgets it; an unknown one is no error.
    shell::Reply stop_trusting(const shell::Request& request) const;
    // → [{facts}] of every certificate the user trusts.
    shell::Reply trusted_certificates(const shell::Request& request) const;

    std::string m_trust_folder;
    // Waited for when the commands go.
    std::future<void> m_preparing;
};

}  // namespace quiverly
