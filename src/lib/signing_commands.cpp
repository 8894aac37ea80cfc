/*
 * Serves the page's signing commands and keeps the state they share under one mutex. open_identity
 * reads a certificate file with its password and holds the identity in m_held under a random
 * token; sign_pdf takes it out by that token, signs the prepared PDF, optionally timestamps the
 * signature and writes the file. A timestamp failure leaves the signed bytes in m_pending until
 * finish_signed writes or drops them. cancel_identity_open records ids that an open in progress
 * checks, and page_unloaded empties every table and advances m_page, so opens begun before the
 * unload give up.
 */
#include "lib/signing_commands.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <system_error>

#include "documents/files.hpp"
#include "shell/secret_args.hpp"
#include "lib/path_header.hpp"
#include "signing/prepared.hpp"
#include "signing/revocation.hpp"
#include "signing/timestamp.hpp"

namespace quiverly {

using shell::ErrorReply;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

namespace {

// A page holds at most a few identities at once (one per tab that is signing).
constexpr std::size_t max_held = 16;

// Gives 32 lowercase hex characters from four random_device draws, each half zero-padded to 16
// digits; these tokens are the page's only handle on held identities and pending files.
std::string new_token()
{
    std::random_device random;
    std::uint64_t high = (std::uint64_t{random()} << 32) | random();
    std::uint64_t low = (std::uint64_t{random()} << 32) | random();
    return fmt::format("{:016x}{:016x}", high, low);
}

std::int64_t now_unix()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A request's raw body whole, however it arrived.
std::expected<files::Bytes, std::string> whole_body(const Request& request)
{
    if (const auto* bytes = std::get_if<shell::Bytes>(&request.body))
        return *bytes;
    // A streamed body is read to its end here; a JSON body or any other kind is refused with
    // "expected raw body".
    if (const auto* stream = std::get_if<std::shared_ptr<shell::BodyStream>>(&request.body))
        return (*stream)->rest();
    return std::unexpected(std::string{"expected raw body"});
}

// Writes the signed file in place of any earlier one: null once it is written, else why not.
Reply written_reply(const std::string& path, const files::Bytes& pdf)
{
    if (auto written = files::write_file(path, pdf); !written)
        return ErrorReply{written.error()};
    return JsonReply{nullptr};
}

}  // namespace

bool SigningCommands::handles(std::string_view command)
{
    // Must list the same eight names that run dispatches; a name listed only here would reach
    // run's unknown-command reply.
    return command == "open_identity" || command == "sign_pdf" || command == "close_identity" || command == "cancel_identity_open" ||
           command == "signature_size" || command == "finish_signed" || command == "timestamp_pdf" ||
           command == "validation_data";
}

bool SigningCommands::carries_secret(std::string_view command) { return command == "open_identity"; }

void SigningCommands::page_unloaded()
{
    std::lock_guard lock(m_mutex);
    m_held.clear();
    m_cancelled.clear();
    m_pending.clear();
    // Bumping the generation makes every open_identity that began before the unload see page !=
    // m_page and refuse to hold what it opened.
    ++m_page;
}

std::size_t SigningCommands::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

std::expected<std::string, std::string> SigningCommands::hold(signing::Identity identity)
{
    // The token is made outside the lock; with 16 identities already held the new one is refused
    // and dropped along with the failed result.
    std::string token = new_token();
    std::lock_guard lock(m_mutex);
    if (m_held.size() >= max_held)
        return std::unexpected(std::string("Too many certificates are open at once; save or cancel a signing first."));
    m_held.emplace(token, std::move(identity));
    return token;
}

Reply SigningCommands::run(Request& request)
{
    try {
        if (request.command == "open_identity")
            return open_identity(request);
        if (request.command == "sign_pdf")
            return sign_pdf(request);
        if (request.command == "close_identity")
            return close_identity(request);
        if (request.command == "cancel_identity_open")
            return cancel_identity_open(request);
        if (request.command == "signature_size")
            return signature_size(request);
        if (request.command == "finish_signed")
            return finish_signed(request);
        if (request.command == "timestamp_pdf")
            return timestamp_pdf(request);
        if (request.command == "validation_data")
            return validation_data(request);
        return ErrorReply{shell::unknown_command_message(request.command)};
    } catch (const std::exception& error) {
        return ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
    }
}

Reply SigningCommands::open_identity(Request& request)
{
    // The generation is read before any slow work, so an unload at any later point shows up as a
    // change.
    std::uint64_t page = 0;
    {
        std::lock_guard lock(m_mutex);
        page = m_page;
    }
    // The body as the shell read it, in memory wiped when freed; the password is decoded from
    // it into more such memory, and never copied anywhere else.
    std::expected<shell::SecretArgs, std::string> args = std::unexpected(std::string("open_identity: the body is not JSON"));
    if (auto* body = std::get_if<std::shared_ptr<const shell::SecretBytes>>(&request.body); body && *body)
        args = shell::SecretArgs::parse(**body);
    else if (auto* json = std::get_if<shell::Json>(&request.body); json && json->is_object()) {
        // Arguments parsed already (by a caller other than the shell): the password in them is
        // wiped once taken, but the copies a general parser made on the way can't be; the
        // shell hands this command its body unparsed for that reason.
        shell::SecretBytes text;
        std::string dumped = json->dump();
        text.assign(dumped.begin(), dumped.end());
        signing::wipe(dumped);
        if (auto found = json->find("password"); found != json->end() && found->is_string())
            signing::wipe(found->get_ref<std::string&>());
        args = shell::SecretArgs::parse(text);
    }
    // Drops the request's hold on the body, whichever form it had, before any reply goes back.
    request.body = shell::Json(nullptr);
    if (!args)
        return ErrorReply{fmt::format("invalid args for command `open_identity`: {}", args.error())};
    auto path = args->text("path");
    // A missing path or one with an embedded NUL is refused before it reaches the file system.
    if (!path || path->find('\0') != std::string::npos)
        return ErrorReply{"invalid args `path` for command `open_identity`: a path without NUL characters is required"};
    const shell::SecretBytes* secret = args->find("password");
    if (secret == nullptr)
        return ErrorReply{"open_identity: missing password"};
    // A view over the wiped-on-free bytes, so the password is never copied into an ordinary
    // string.
    const std::string_view password(reinterpret_cast<const char*>(secret->data()), secret->size());
    const std::string open_id = args->text("request").value_or(std::string());
    auto cancelled = [&] {
        std::lock_guard lock(m_mutex);
        // Cancelled when the page was unloaded since the start, or when this open's request id was
        // cancelled; without an id only the unload counts.
        return page != m_page || (!open_id.empty() && m_cancelled.contains(open_id));
    };
    auto forget_cancel = [&] {
        std::lock_guard lock(m_mutex);
        // Removes the id once it has taken effect, so it can't cancel a later open that uses the
        // same id.
        m_cancelled.erase(open_id);
    };
    // Checked before reading and again after decoding, so a cancel or unload arriving before the
    // second check keeps the identity from being held.
    if (cancelled()) {
        forget_cancel();
        return ErrorReply{"The certificate was not opened: cancelled."};
    }

    std::string name = std::filesystem::path(*path).filename().string();
    // Bounded before it is read: a certificate file is a few kilobytes.
    std::error_code error;
    // A size error, such as a missing file, skips this check and leaves the reporting to
    // read_file.
    if (auto size = std::filesystem::file_size(*path, error); !error && size > signing::max_identity_file_size)
        return ErrorReply{fmt::format("{} is too large to be a certificate file.", name)};
    auto bytes = files::read_file(*path);
    if (!bytes)
        return ErrorReply{fmt::format("Couldn't read {}: {}", name, bytes.error().substr(bytes.error().find(": ") + 2))};
    auto identity = signing::Identity::open(*bytes, password, name, now_unix());
    // The file bytes are wiped once the identity has been decoded from them, whether or not
    // decoding succeeded.
    signing::wipe(*bytes);
    if (!identity)
        return ErrorReply{identity.error().message};
    if (cancelled()) {
        forget_cancel();
        return ErrorReply{"The certificate was not opened: cancelled."};
    }

    shell::Json answer = shell::Json::object();
    std::string token = new_token();
    answer["token"] = token;
    answer["name"] = identity->info().common_name;
    answer["notBefore"] = identity->info().not_before;
    answer["notAfter"] = identity->info().not_after;
    // The limit is checked again under the lock because other commands may have filled m_held
    // while the file was opened; the lock lasts through the emplace.
    std::lock_guard lock(m_mutex);
    if (m_held.size() >= max_held)
        return ErrorReply{"Too many certificates are open at once; save or cancel a signing first."};
    m_held.emplace(std::move(token), std::move(*identity));
    return JsonReply{std::move(answer)};
}

Reply SigningCommands::sign_pdf(const Request& request)
{
    std::optional<signing::Identity> identity;
    if (const std::string* token = request.headers.find("identity")) {
        std::lock_guard lock(m_mutex);
        if (auto found = m_held.find(*token); found != m_held.end()) {
            // The identity is moved out and erased, so a token signs only once; a second sign_pdf,
            // or one whose later steps fail, needs the certificate opened again.
            identity.emplace(std::move(found->second));
            m_held.erase(found);
        }
    }
    if (!identity)
        return ErrorReply{"The certificate is no longer open; choose it again to sign."};
    const std::string* header = request.headers.find("path");
    if (header == nullptr)
        return ErrorReply{"missing path header"};
    auto path = files::path_from_header(*header);
    if (!path)
        return ErrorReply{path.error()};
    auto body = whole_body(request);
    if (!body)
        return ErrorReply{body.error()};
    files::Bytes& pdf = *body;
    const std::string* tsa = request.headers.find("tsa");
    std::string timestamp_failure;
    signing::SignatureStep stamp;
    // With a non-empty tsa header the signature is sent for a timestamp; a failure is recorded and
    // the unstamped signature is used, so signing still succeeds.
    if (tsa != nullptr && !tsa->empty())
        stamp = [&](signing::Bytes cms) -> std::expected<signing::Bytes, std::string> {
            auto stamped = signing::timestamp_signature(cms, *tsa);
            if (stamped)
                return stamped;
            timestamp_failure = stamped.error();
            return cms;
        };
    if (auto signed_ = signing::sign_prepared(pdf, *identity, stamp); !signed_)
        return ErrorReply{signed_.error()};
    // The key is let go before the file is written: it is needed no longer.
    identity.reset();
    if (!timestamp_failure.empty()) {
        // Signed, but not as asked: written only if the user agrees to go without the timestamp.
        std::string pending = new_token();
        {
            std::lock_guard lock(m_mutex);
            // At most four signed files wait; at that count the entry at the table's start is
            // dropped to make room.
            if (m_pending.size() >= 4)
                m_pending.erase(m_pending.begin());
            m_pending.emplace(pending, Pending{*path, std::move(pdf)});
        }
        shell::Json answer = shell::Json::object();
        answer["timestampFailed"] = timestamp_failure;
        answer["server"] = *tsa;
        answer["pending"] = pending;
        return JsonReply{std::move(answer)};
    }
    return written_reply(*path, pdf);
}

Reply SigningCommands::finish_signed(const Request& request)
{
    auto pending = shell::string_arg(request, "pending");
    if (!pending)
        return ErrorReply{pending.error()};
    const auto* body = std::get_if<shell::Json>(&request.body);
    // Only a JSON object whose "write" is the boolean true writes the file; anything else,
    // including no JSON body, discards it.
    bool write = body != nullptr && body->is_object() && body->contains("write") && (*body)["write"].is_boolean() && (*body)["write"].get<bool>();
    Pending held;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(*pending);
        if (found == m_pending.end())
            return ErrorReply{"The signed file is no longer held; sign again."};
        // The entry is taken out whichever answer came, so a pending token is good for one
        // finish_signed; the write itself runs after the lock is released.
        held = std::move(found->second);
        m_pending.erase(found);
    }
    if (!write)
        return JsonReply{nullptr};
    return written_reply(held.path, held.pdf);
}

Reply SigningCommands::validation_data(const Request& request)
{
    auto body = whole_body(request);
    if (!body)
        return ErrorReply{body.error()};
    files::Bytes& pdf = *body;
    auto contents = signing::last_signature_contents(pdf);
    if (!contents)
        return ErrorReply{contents.error()};
    auto data = signing::gather_validation_data(*contents, now_unix());
    if (!data)
        return ErrorReply{data.error()};
    // Each DER item becomes lowercase hex, two digits per byte: the bytes 30 0a give "300a".
    auto hex = [](const std::vector<signing::Bytes>& items) {
        shell::Json out = shell::Json::array();
        for (const auto& der : items) {
            std::string text;
            text.reserve(der.size() * 2);
            for (std::uint8_t byte : der)
                text += fmt::format("{:02x}", byte);
            out.push_back(std::move(text));
        }
        return out;
    };
    shell::Json answer = shell::Json::object();
    answer["certs"] = hex(data->certificates);
    answer["ocsps"] = hex(data->ocsp_responses);
    answer["crls"] = hex(data->crls);
    answer["vri"] = data->vri;
    answer["failures"] = shell::Json::array();
    // Each failure that gather_validation_data reports is passed on as a name and reason object
    // next to the data that was found.
    for (const auto& failure : data->failures)
        answer["failures"].push_back({{"name", failure.name}, {"reason", failure.reason}});
    return JsonReply{std::move(answer)};
}

Reply SigningCommands::timestamp_pdf(const Request& request)
{
    const std::string* header = request.headers.find("path");
    const std::string* tsa = request.headers.find("tsa");
    // Both headers are required and the tsa one must be non-empty; the body is not read before
    // that.
    if (header == nullptr || tsa == nullptr || tsa->empty())
        return ErrorReply{"timestamp_pdf needs the path and tsa headers"};
    auto path = files::path_from_header(*header);
    if (!path)
        return ErrorReply{path.error()};
    auto body = whole_body(request);
    if (!body)
        return ErrorReply{body.error()};
    files::Bytes& pdf = *body;
    // fill_prepared passes byte pieces of the PDF to the callback, which asks the tsa server for a
    // timestamp over them; the file is written only if filling succeeds.
    auto filled = signing::fill_prepared(pdf, [&](std::span<const std::span<const std::uint8_t>> pieces) { return signing::fetch_timestamp(*tsa, pieces); });
    if (!filled)
        return ErrorReply{fmt::format("The timestamp server {} couldn't seal the file: {}.", *tsa, filled.error())};
    return written_reply(*path, pdf);
}

Reply SigningCommands::cancel_identity_open(const Request& request)
{
    auto open_id = shell::string_arg(request, "request");
    if (!open_id)
        return ErrorReply{open_id.error()};
    std::lock_guard lock(m_mutex);
    // Bounded: a page that cancels without end can't grow this without end.
    if (m_cancelled.size() >= 64)
        m_cancelled.erase(m_cancelled.begin());
    // The id may arrive before its open_identity starts; that open's first check then refuses at
    // once.
    m_cancelled.insert(*open_id);
    return JsonReply{nullptr};
}

// How many bytes the identity's signature takes: a signature over nothing has the size of any
// other (the same attributes, certificates and key), so the page can make room for it before
// the user is asked where to save.
Reply SigningCommands::signature_size(const Request& request)
{
    auto token = shell::string_arg(request, "token");
    if (!token)
        return ErrorReply{token.error()};
    // The lock is held across the trial signature, so sign_pdf can't take this identity away while
    // it is in use.
    std::lock_guard lock(m_mutex);
    auto found = m_held.find(*token);
    if (found == m_held.end())
        return ErrorReply{"The certificate is no longer open; choose it again to sign."};
    auto trial = found->second.sign_detached({});
    if (!trial)
        return ErrorReply{trial.error()};
    shell::Json answer = shell::Json::object();
    answer["bytes"] = trial->size();
    return JsonReply{std::move(answer)};
}

Reply SigningCommands::close_identity(const Request& request)
{
    auto token = shell::string_arg(request, "token");
    if (!token)
        return ErrorReply{token.error()};
    std::lock_guard lock(m_mutex);
    // An unknown or already used token is no error: the reply is null either way.
    m_held.erase(*token);
    return JsonReply{nullptr};
}

}  // namespace quiverly
