// The commands of the certificate chooser's cards and certificate store: list what the
// computer can reach, open a certificate's key, log in with its PIN, and hand the signing
// commands an identity that signs on the token. Everything runs on a thread of its own: a card
// driver can take seconds to answer (or wait for a PIN pad), and the window's thread never
// waits on one. Drivers are loaded when the chooser first lists, never at start-up.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/signing_commands.hpp"
#include "lib/worker.hpp"
#include "shell/shell.hpp"
#include "signing/tokens.hpp"

namespace quiverly {

class TokenCommands {
public:
    // `signing` receives the identities made here; it outlives this.
    TokenCommands(SigningCommands& signing, signing::Tokens::Options options);
    ~TokenCommands();

    static bool handles(std::string_view command);

    // Queues the command on the token thread; `reply` is called from there.
    void post(shell::Request&& request, const shell::ReplyFn& reply);

    // Runs one command here and now (the token thread, or a test). PINs are wiped from the
    // request once taken. Every failure is a reply, never an exception.
    shell::Reply run(shell::Request& request);

    // How many keys are open now (for tests).
    std::size_t open_keys() const;

private:
    // {} → {certificates: [{id, name, issuer, notBefore, notAfter, location, reason}],
    //       emptyReaders: [text], failures: [text]}
    shell::Reply list_certificates();
    // {id} → {key, label, pinPad, needsPin}
    shell::Reply open_token_key(const shell::Request& request);
    // {key, pin} → {identity, name, notBefore, notAfter, alwaysAuthenticate}. A wrong PIN's
    // error starts with "That PIN wasn't accepted.".
    shell::Reply token_login(shell::Request& request);
    // {key, pin}: the PIN for the next signature of a key that asks at each one.
    shell::Reply token_signature_pin(shell::Request& request);
    // {key}: lets the key go (the identity made from it keeps the session until it is used).
    shell::Reply close_token_key(const shell::Request& request);

    std::shared_ptr<signing::TokenKey> find(const shell::Request& request, std::string& error);

    SigningCommands& m_signing;
    signing::Tokens m_tokens;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<signing::TokenKey>, std::less<>> m_keys;
    // Last, so its queue finishes while the rest still exists.
    std::unique_ptr<SerialWorker> m_thread = std::make_unique<SerialWorker>();
};

}  // namespace quiverly
