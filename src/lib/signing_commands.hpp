// The certificate-signing commands: open an identity, sign a prepared file with it, let it go.
// An opened identity is held here, in the host, under a random token the page is given; the
// page never sees the key. It is held only until the save that uses it ends, or until the
// page lets it go.
#pragma once

#include <expected>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "signing/identity.hpp"

namespace quiverly {

class SigningCommands {
public:
    static bool handles(std::string_view command);
    // Commands whose body carries a password.
    static bool carries_secret(std::string_view command);

    // Runs one of the commands `handles` names. The request is taken mutable so the password
    // it carries can be wiped once used. Every failure is a reply, never an exception.
    shell::Reply run(shell::Request& request);

    // Holds an identity opened elsewhere (a card's) for a save to sign with: its token, or why
    // it can't be held.
    std::expected<std::string, std::string> hold(signing::Identity identity);

    // How many identities are held now (for tests).
    std::size_t held() const;

    // The page that opened the identities is gone (reloaded, or its process died): every
    // identity held for it is let go, and opens still pending are dropped when they end.
    void page_unloaded();

private:
    // {path, password, request?} → {token, name, notBefore, notAfter}; errors are sentences
    // for the user, a wrong password's beginning with "That password doesn't open ". The body
    // comes unparsed from the shell (it holds the password) and is parsed here into wiped memory.
    // `request` names the open so the page can cancel it.
    shell::Reply open_identity(shell::Request& request);
    // {request}: the page no longer wants that open; one not started yet doesn't start, and
    // one under way lets its identity go when it ends.
    shell::Reply cancel_identity_open(const shell::Request& request);
    // Raw body: the prepared file; headers `path` (as write_file's) and `identity` (the token).
    // The identity is let go whatever the outcome.
    shell::Reply sign_pdf(const shell::Request& request);
    // With a header `tsa` (the timestamp server's address) the signature gets a timestamp;
    // when the server fails, nothing is written: the signed file waits under a token and the
    // answer is {timestampFailed: reason, server, pending} for the page to ask the user.
    // {pending, write}: writes the file signed without a timestamp, or drops it.
    shell::Reply finish_signed(const shell::Request& request);
    // Raw body: a prepared file whose last update is a document timestamp's placeholder;
    // headers `path` and `tsa`. Fills it with the server's token and writes it.
    shell::Reply timestamp_pdf(const shell::Request& request);
    // Raw body: a signed file. The validation data for its last signature, fetched and checked:
    // {certs, ocsps, crls (hexadecimal DER each), vri, failures: [{name, reason}]}.
    shell::Reply validation_data(const shell::Request& request);
    // {token}: lets the identity go; unknown tokens are no error.
    shell::Reply close_identity(const shell::Request& request);
    // {token} → {bytes}: the size of the identity's signature, measured by signing nothing.
    shell::Reply signature_size(const shell::Request& request);

    mutable std::mutex m_mutex;
    std::map<std::string, signing::Identity, std::less<>> m_held;
    std::set<std::string, std::less<>> m_cancelled;
    struct Pending {
        std::string path;
        std::vector<std::uint8_t> pdf;
    };
    std::map<std::string, Pending, std::less<>> m_pending;
    // Counts the pages gone: an open that began under an earlier page keeps nothing.
    std::uint64_t m_page = 0;
};

}  // namespace quiverly
