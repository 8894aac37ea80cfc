/*
 * Checks the signatures of an opened PDF and keeps the user's own trusted certificates as DER
 * files in a private folder. Each file is named by its SHA-256 fingerprint. `verify_signatures`
 * turns the page's arguments into checks and validation data. It reads the trust folder afresh and
 * lets `signing::verify_signatures` read the file only through the opened-file handle; each
 * verdict becomes JSON with ISO times and lower-case names. `trust_certificate`, `stop_trusting`
 * and `trusted_certificates` add, remove and list files in that folder. The constructor starts
 * preparing the system's trust store on another thread so the first check needn't wait for it.
 */
#include "lib/verify_commands.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <glib.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/files.hpp"
#include "documents/recovery.hpp"
#include "signing/verify.hpp"

namespace quiverly {

using shell::ErrorReply;
using shell::Json;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

namespace {

// A user trusts a handful of certificates; the folder is read whole at every check.
constexpr std::size_t max_trusted = 256;
// Larger files in the trust folder are skipped rather than read.
constexpr std::uintmax_t max_certificate_file = 64 * 1024;

std::int64_t now_unix()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// No time, or one `gmtime_r` can't convert, becomes JSON null. Otherwise the result is UTC, e.g. 0
// gives "1970-01-01T00:00:00Z"; `tm_year` counts from 1900 and `tm_mon` from zero, hence the
// additions.
Json iso_time(std::optional<std::int64_t> unix)
{
    if (!unix)
        return nullptr;
    std::time_t t = static_cast<std::time_t>(*unix);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr)
        return nullptr;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string base64(const signing::Bytes& bytes)
{
    // GLib allocates the encoded text, and the unique_ptr frees it with `g_free`. A null result
    // gives an empty string.
    std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()), g_free);
    return text ? std::string(text.get()) : std::string();
}

// Anything that isn't a string, is too long, or holds a character outside the base64 alphabet is
// refused before GLib decodes it. Every 4 characters carry 3 bytes, so a limit of 3000 bytes
// allows at most 3000 / 3 * 4 + 4 = 4004 characters. An empty string decodes to empty bytes.
std::optional<signing::Bytes> from_base64(const Json& value, std::size_t limit)
{
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > limit / 3 * 4 + 4)
        return std::nullopt;
    for (char c : text) {
        if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=')
            return std::nullopt;
    }
    gsize size = 0;
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &size), g_free);
    if (!bytes && !text.empty())
        return std::nullopt;
    return signing::Bytes(bytes.get(), bytes.get() + size);
}

Json facts_json(const signing::SignerFacts& facts)
{
    return Json{{"name", facts.common_name},     {"organisation", facts.organisation}, {"issuerName", facts.issuer_common_name},
                {"subject", facts.subject},      {"issuer", facts.issuer},             {"notBefore", facts.not_before},
                {"notAfter", facts.not_after},   {"fingerprint", facts.fingerprint},   {"certificate", base64(facts.der)}};
}

// The case listed last breaks out of the switch to the return after it. A value outside the listed
// cases also gets that last name, here "unreadable"; the three functions below work the same way.
std::string_view integrity_name(signing::Integrity integrity)
{
    switch (integrity) {
    case signing::Integrity::Valid:
        return "valid";
    case signing::Integrity::Mismatch:
        return "mismatch";
    case signing::Integrity::Unreadable:
        break;
    }
    return "unreadable";
}

std::string_view trust_name(signing::Trust trust)
{
    switch (trust) {
    case signing::Trust::Trusted:
        return "trusted";
    case signing::Trust::Expired:
        return "expired";
    case signing::Trust::Unknown:
        break;
    }
    return "unknown";
}

std::string_view revocation_name(signing::Revocation revocation)
{
    switch (revocation) {
    case signing::Revocation::Good:
        return "good";
    case signing::Revocation::Revoked:
        return "revoked";
    case signing::Revocation::NotChecked:
        break;
    }
    return "not-checked";
}

std::string_view basis_name(signing::TimeBasis basis)
{
    switch (basis) {
    case signing::TimeBasis::Timestamp:
        return "timestamp";
    case signing::TimeBasis::Claimed:
        return "claimed";
    case signing::TimeBasis::Now:
        break;
    }
    return "now";
}

// Absent times and a missing signer come out as null, so every verdict object has the same keys.
Json verdict_json(const signing::SignatureVerdict& verdict)
{
    Json out = Json::object();
    out["integrity"] = integrity_name(verdict.integrity);
    out["problem"] = verdict.problem;
    out["signer"] = verdict.signer ? facts_json(*verdict.signer) : Json(nullptr);
    out["chain"] = verdict.chain;
    out["claimed"] = iso_time(verdict.claimed_time);
    out["timestamp"] = iso_time(verdict.timestamp_time);
    out["timestampAuthority"] = verdict.timestamp_authority;
    out["checkedAt"] = iso_time(verdict.checked_at);
    out["basis"] = basis_name(verdict.basis);
    out["trust"] = trust_name(verdict.trust);
    out["revocation"] = revocation_name(verdict.revocation);
    out["revokedOn"] = iso_time(verdict.revoked_on);
    out["documentTimestamp"] = verdict.document_timestamp;
    return out;
}

// Takes a non-negative integer in any of the JSON number kinds. A double counts only if it is
// whole and at most 2^53, beyond which doubles no longer hold every whole number. For example,
// 12.0 gives 12, while -1 and 2.5 give nothing.
std::optional<std::uint64_t> whole_number(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d >= 0 && d <= 9007199254740992.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
            return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// A SHA-256 fingerprint as trusted certificates are named: 64 lower-case hexadecimal digits,
// the same rule as a crash journal's key.
bool valid_fingerprint(std::string_view text) { return recovery::valid_key(text); }

// No folder gives an empty list. An iteration error ends the scan with what was gathered, and
// reading stops at `max_trusted` files. Entries that aren't `.der`, aren't named by a valid
// fingerprint, aren't regular files, are too large, or can't be read are skipped.
std::vector<signing::Bytes> read_trusted(const std::string& folder)
{
    std::vector<signing::Bytes> out;
    if (folder.empty())
        return out;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end && out.size() < max_trusted; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".der" || !valid_fingerprint(path.stem().string()))
            continue;
        std::error_code size_error;
        if (!it->is_regular_file(size_error) || it->file_size(size_error) > max_certificate_file || size_error)
            continue;
        if (auto bytes = files::read_file(path.string()))
            out.push_back(std::move(*bytes));
    }
    return out;
}

}  // namespace

VerifyCommands::VerifyCommands(std::string trust_folder) : m_trust_folder(std::move(trust_folder))
{
    try {
        // `std::async` throws when it can't start a thread, and that is caught so construction
        // still succeeds.
        m_preparing = std::async(std::launch::async, [] { signing::prepare_system_trust(); });
    } catch (const std::exception&) {
        // No thread to spare: the first check reads them itself.
    }
}

bool VerifyCommands::handles(std::string_view command)
{
    return command == "verify_signatures" || command == "trust_certificate" || command == "stop_trusting" || command == "trusted_certificates";
}

std::string VerifyCommands::default_trust_folder()
{
    std::string data = recovery::data_folder();
    // With no data folder the trust folder is empty; then trusting is refused, stopping trusting
    // does nothing, and no user certificates are listed.
    return data.empty() ? std::string() : data + "/trusted-certificates";
}

Reply VerifyCommands::run(const Request& request, files::OpenedFiles& opened) const
{
    try {
        if (request.command == "verify_signatures")
            return verify_signatures(request, opened);
        if (request.command == "trust_certificate")
            return trust_certificate(request);
        if (request.command == "stop_trusting")
            return stop_trusting(request);
        if (request.command == "trusted_certificates")
            return trusted_certificates(request);
        return ErrorReply{shell::unknown_command_message(request.command)};
    } catch (const std::exception& error) {
        return ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
    }
}

Reply VerifyCommands::verify_signatures(const Request& request, files::OpenedFiles& opened) const
{
    auto path = shell::path_arg(request, "path");
    if (!path)
        return ErrorReply{path.error()};
    // `path_arg` succeeded, so the body is taken to be JSON here. Missing `opened` or `signatures`
    // fall back to null and are refused by the checks below.
    const Json& args = std::get<Json>(request.body);
    auto id = whole_number(args.value("opened", Json()));
    if (!id)
        return ErrorReply{"verify_signatures: `opened` must be a whole number"};
    const Json& list = args.contains("signatures") ? args.at("signatures") : Json();
    if (!list.is_array())
        return ErrorReply{"verify_signatures: `signatures` must be a list"};

    // The size the file had when it was opened: a zero-length read answers it, and refuses
    // a file that has changed since.
    auto probe = opened.read(*path, *id, 0, 0);
    if (!probe)
        return ErrorReply{probe.error()};
    std::error_code error;
    // The file's size comes from the file system. Every later read goes through `opened.read` with
    // the same id, which refuses a file that has changed.
    std::uint64_t size = std::filesystem::file_size(*path, error);
    if (error)
        return ErrorReply{fmt::format("{}: {}", *path, error.message())};

    std::vector<signing::SignatureToCheck> signatures;
    for (const Json& item : list) {
        // Signatures past `signing::max_checked_signatures` are left out without an error, so the
        // reply can have fewer verdicts than the page sent.
        if (signatures.size() >= signing::max_checked_signatures)
            break;
        signing::SignatureToCheck signature;
        const Json& range = item.is_object() && item.contains("byteRange") ? item.at("byteRange") : Json();
        bool ok = range.is_array() && range.size() == 4;
        for (std::size_t i = 0; ok && i < 4; ++i) {
            auto value = whole_number(range.at(i));
            ok = value.has_value();
            if (ok)
                signature.byte_range[i] = *value;
        }
        // A range the page couldn't read is checked as one that covers nothing: unreadable.
        if (!ok)
            signature.byte_range = {1, 0, 0, 0};
        if (item.is_object() && item.contains("claimed") && item.at("claimed").is_number())
            signature.claimed_time = static_cast<std::int64_t>(item.at("claimed").get<double>());
        signatures.push_back(signature);
    }

    signing::ValidationData validation;
    if (args.contains("validation") && args.at("validation").is_object()) {
        const Json& data = args.at("validation");
        // Each list is capped at `signing::max_validation_items`. Items that aren't valid base64
        // within `signing::max_validation_item_bytes` are skipped, not reported.
        auto take = [&](const char* key, std::vector<signing::Bytes>& into) {
            if (!data.contains(key) || !data.at(key).is_array())
                return;
            for (const Json& item : data.at(key)) {
                if (into.size() >= signing::max_validation_items)
                    break;
                if (auto bytes = from_base64(item, signing::max_validation_item_bytes))
                    into.push_back(std::move(*bytes));
            }
        };
        take("certificates", validation.certificates);
        take("crls", validation.crls);
        take("ocsps", validation.ocsp_responses);
    }

    signing::TrustAnchors anchors;
    // The folder is read at every check, so a certificate trusted or dropped a moment ago counts
    // at once.
    anchors.user = read_trusted(m_trust_folder);
    // The reader captures `path` and `id` by reference; it is used only inside the call below,
    // while both are alive.
    auto read = [&](std::uint64_t offset, std::uint64_t length) { return opened.read(*path, *id, offset, length); };
    auto verdicts = signing::verify_signatures(read, size, signatures, validation, anchors, now_unix());
    if (!verdicts)
        return ErrorReply{verdicts.error()};
    Json out = Json::array();
    for (const auto& verdict : *verdicts)
        out.push_back(verdict_json(verdict));
    return JsonReply{std::move(out)};
}

Reply VerifyCommands::trust_certificate(const Request& request) const
{
    const auto* args = std::get_if<Json>(&request.body);
    if (args == nullptr || !args->is_object() || !args->contains("certificate"))
        return ErrorReply{"trust_certificate: missing certificate"};
    auto der = from_base64(args->at("certificate"), signing::max_validation_item_bytes);
    if (!der)
        return ErrorReply{"That isn't a certificate."};
    // Parsing the DER as a certificate is what makes it "a certificate". It also gives the
    // fingerprint that names the file, so trusting the same certificate twice replaces one file.
    auto facts = signing::signer_facts(*der);
    if (!facts)
        return ErrorReply{facts.error()};
    if (m_trust_folder.empty())
        return ErrorReply{"There is no folder to keep trusted certificates in (HOME isn't set)."};
    if (auto made = recovery::make_private_folder(m_trust_folder); !made)
        return ErrorReply{made.error()};
    // Written whole under a temporary name and then moved in place, so a half-written file
    // is never read as a certificate.
    std::string final_path = fmt::format("{}/{}.der", m_trust_folder, facts->fingerprint);
    std::string temporary = final_path + ".part";
    // `O_NOFOLLOW` refuses a symbolic link at the temporary name. `O_CREAT`'s mode is cut by the
    // umask and doesn't apply to a `.part` file left from before, hence the explicit `fchmod`.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return ErrorReply{fmt::format("{}: {}", temporary, files::os_error_text(errno))};
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < facts->der.size()) {
        ssize_t n = ::write(fd, facts->der.data() + done, facts->der.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename, so the moved-in file has its whole contents on disk.
    ok = ::fsync(fd) == 0 && ok;
    // `errno` is saved before `close` can change it. On a rename failure `ok` is still true and
    // the rename's own `errno` is reported; on a write or sync failure the saved one is.
    int write_error = errno;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), final_path.c_str()) != 0) {
        int why = ok ? errno : write_error;
        ::unlink(temporary.c_str());
        return ErrorReply{fmt::format("{}: {}", final_path, files::os_error_text(why))};
    }
    return JsonReply{facts_json(*facts)};
}

Reply VerifyCommands::stop_trusting(const Request& request) const
{
    auto fingerprint = shell::string_arg(request, "fingerprint");
    if (!fingerprint)
        return ErrorReply{fingerprint.error()};
    // Only hexadecimal fingerprints pass, so the path built below can't name anything outside the
    // trust folder.
    if (!valid_fingerprint(*fingerprint))
        return ErrorReply{"stop_trusting: not a certificate fingerprint"};
    if (m_trust_folder.empty())
        return JsonReply{nullptr};
    std::string path = fmt::format("{}/{}.der", m_trust_folder, *fingerprint);
    // A file that is already gone counts as success, so stopping trusting twice is no error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return ErrorReply{fmt::format("{}: {}", path, files::os_error_text(errno))};
    return JsonReply{nullptr};
}

Reply VerifyCommands::trusted_certificates(const Request&) const
{
    Json out = Json::array();
    for (const auto& der : read_trusted(m_trust_folder)) {
        // Files in the folder that don't parse as certificates are left out of the list.
        if (auto facts = signing::signer_facts(der))
            out.push_back(facts_json(*facts));
    }
    return JsonReply{std::move(out)};
}

}  // namespace quiverly
