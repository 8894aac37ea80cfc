// The host's command table: what the page can ask for, by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "documents/ranges.hpp"
#include "documents/recent.hpp"
#include "documents/recovery.hpp"
#include "lib/signing_commands.hpp"
#include "lib/token_commands.hpp"
#include "lib/verify_commands.hpp"
#include "lib/worker.hpp"
#include "shell/shell.hpp"

namespace quiverly {

class Commands {
public:
    // `process_args` is this process's own command line, program path first.
    explicit Commands(std::vector<std::string> process_args);

    // Runs the named command, or answers Unknown for a name not in the table (names are
    // matched byte for byte). Every failure is a reply, never an exception. The file
    // commands reply later, from a thread of their own, in the order they were called.
    shell::Dispatch handle(shell::Request&& request, const shell::ReplyFn& reply);

    // How the shell is to read a command's body: journals bounded by their size before they
    // are read, a body carrying a password into memory that is wiped.
    static shell::BodyRules body_rules(std::string_view command);

    // The page went away (reloaded, or its process died): what it held here is let go.
    void page_unloaded();

private:
    shell::Reply read_file(const shell::Request&) const;
    shell::Reply write_file(const shell::Request&) const;
    shell::Reply open_file(const shell::Request&) const;
    shell::Reply read_range(const shell::Request&) const;
    shell::Reply startup_file(const shell::Request&) const;
    shell::Reply list_fonts(const shell::Request&) const;
    shell::Reply match_font(const shell::Request&) const;
    shell::Reply recent_list(const shell::Request&) const;

    std::vector<std::string> m_process_args;
    // Files opened for reading by ranges, with what they were when opened.
    std::unique_ptr<files::OpenedFiles> m_opened = std::make_unique<files::OpenedFiles>();
    // The crash journals in the user's data folder.
    std::unique_ptr<recovery::Journals> m_journals = std::make_unique<recovery::Journals>(recovery::Journals::default_root());
    // The documents opened lately, recorded as each opens (on the file thread).
    std::unique_ptr<recent::RecentDocuments> m_recent = std::make_unique<recent::RecentDocuments>(recent::RecentDocuments::default_file());
    // Certificate identities opened for signing, held until their save ends.
    std::unique_ptr<SigningCommands> m_signing = std::make_unique<SigningCommands>();
    // Smart cards, tokens and the certificate store, on a thread of their own; after the
    // identities they hand over, so they go first.
    std::unique_ptr<TokenCommands> m_tokens = std::make_unique<TokenCommands>(*m_signing, signing::Tokens::Options{});
    // Signature checks and the certificates the user trusts.
    std::unique_ptr<VerifyCommands> m_verifier = std::make_unique<VerifyCommands>(VerifyCommands::default_trust_folder());
    // Signature checks take a thread of their own, so a long check never holds up a save.
    std::unique_ptr<SerialWorker> m_checks = std::make_unique<SerialWorker>();
    // Reads and writes, one at a time: a write and a read of the same file happen in the
    // order the page asked for them. Last, so it finishes its queue while the rest still exists.
    std::unique_ptr<SerialWorker> m_files = std::make_unique<SerialWorker>();
    // Opening a certificate file derives keys from its password, which can take a while: on a
    // thread of its own, so file reads, saves and journals never wait behind it.
    std::unique_ptr<SerialWorker> m_identities = std::make_unique<SerialWorker>();
};

}  // namespace quiverly
