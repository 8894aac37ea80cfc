// The certificate-signing commands: open an identity, sign a prepared file with it, let it go.
// An opened identity is held here, in the host, under a random token the page is given; the
// page never sees the key. It is held only until the save that uses it ends, or until the
// page lets it go.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "signing/identity.hpp"

namespace quiverly {

class SigningCommands {
public:
    static bool handles(std::string_view command);

    // Runs one of the commands `handles` names. The request is taken mutable so the password
    // it carries can be wiped once used. Every failure is a reply, never an exception.
    shell::Reply run(shell::Request& request);

    // How many identities are held now (for tests).
    std::size_t held() const;

private:
    // {path, password} → {token, name, notBefore, notAfter}; errors are sentences for the user,
    // a wrong password's beginning with "That password doesn't open ".
    shell::Reply open_identity(shell::Request& request);
    // Raw body: the prepared file; headers `path` (as write_file's) and `identity` (the token).
    // The identity is let go whatever the outcome.
    shell::Reply sign_pdf(const shell::Request& request);
    // {token}: lets the identity go; unknown tokens are no error.
    shell::Reply close_identity(const shell::Request& request);
    // {token} → {bytes}: the size of the identity's signature, measured by signing nothing.
    shell::Reply signature_size(const shell::Request& request);

    mutable std::mutex m_mutex;
    std::map<std::string, signing::Identity, std::less<>> m_held;
};

}  // namespace quiverly
