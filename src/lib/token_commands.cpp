/*
 * Runs the card and certificate-store commands, keeping each opened card key in a map under a
 * random name that the page uses in later commands. A request reaches `run` through `post`, which
 * queues it on the token thread, or through a direct call; `run` picks the handler and turns any
 * exception into an error reply. A key opened by `open_token_key` is looked up by `find` for login
 * and signature PINs. A successful login builds an identity from the key and hands it to the
 * signing commands, whose token goes back to the page. `close_token_key` takes the key out of the
 * map and closes it outside the lock.
 */
#include "lib/token_commands.hpp"

#include <chrono>
#include <exception>
#include <fmt/format.h>
#include <random>

namespace quiverly {

using shell::ErrorReply;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

namespace {

// A page opens a key per tab that signs; more than this at once is a page gone wrong.
constexpr std::size_t max_open_keys = 16;

// Four values from the random device, each padded to at least eight hexadecimal digits, form the
// name; with 32-bit values that is 32 digits, so guessing another tab's key name is impractical.
std::string new_key_name()
{
    std::random_device random;
    return fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
}

std::int64_t now_unix()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Takes the PIN out of the request's arguments, wiping the request's copy.
std::string take_pin(Request& request)
{
    std::string pin;
    if (auto* args = std::get_if<shell::Json>(&request.body); args && args->is_object()) {
        auto found = args->find("pin");
        if (found != args->end() && found->is_string()) {
            auto& stored = found->get_ref<std::string&>();
            pin = stored;
            signing::wipe(stored);
        }
    }
    return pin;
}

}  // namespace

TokenCommands::TokenCommands(SigningCommands& signing, signing::Tokens::Options options)
    : m_signing(signing), m_tokens(std::move(options))
{
}

TokenCommands::~TokenCommands()
{
    // The queue ends before the keys and drivers it uses go.
    m_thread.reset();
}

bool TokenCommands::handles(std::string_view command)
{
    return command == "list_certificates" || command == "open_token_key" || command == "token_login" ||
           command == "token_signature_pin" || command == "close_token_key";
}

void TokenCommands::post(Request&& request, const shell::ReplyFn& reply)
{
    // The lambda owns the moved request and is mutable because `run` takes it by non-const
    // reference to wipe the PIN. `this` is captured raw; the destructor ends the queue before the
    // members go.
    m_thread->post([this, request = std::move(request), reply]() mutable { reply(run(request)); });
}

std::size_t TokenCommands::open_keys() const
{
    std::lock_guard lock(m_mutex);
    return m_keys.size();
}

Reply TokenCommands::run(Request& request)
{
    // Whatever happens, no PIN stays in the request.
    struct WipePin {
        Request& request;
        ~WipePin()
        {
            std::string left = take_pin(request);
            signing::wipe(left);
        }
    } wipe_pin{request};
    try {
        if (request.command == "list_certificates")
            return list_certificates();
        if (request.command == "open_token_key")
            return open_token_key(request);
        if (request.command == "token_login")
            return token_login(request);
        if (request.command == "token_signature_pin")
            return token_signature_pin(request);
        if (request.command == "close_token_key")
            return close_token_key(request);
        return ErrorReply{shell::unknown_command_message(request.command)};
    } catch (const std::exception& error) {
        return ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
    }
}

Reply TokenCommands::list_certificates()
{
    // Listing is where the drivers get loaded, so the first call can be slow. Validity is judged
    // against the current clock.
    signing::TokenListing listing = m_tokens.list(now_unix());
    shell::Json certificates = shell::Json::array();
    for (const auto& found : listing.certificates)
        certificates.push_back({{"id", found.id},
                                {"name", found.facts.common_name},
                                {"issuer", found.facts.issuer_name},
                                {"notBefore", found.facts.not_before},
                                {"notAfter", found.facts.not_after},
                                {"location", found.location},
                                {"reason", found.reason}});
    return JsonReply{shell::Json{{"certificates", std::move(certificates)},
                                 {"emptyReaders", listing.empty_readers},
                                 {"failures", listing.failures}}};
}

// The key comes back as a shared pointer copied under the lock. A `close_token_key` that erases
// the map entry meanwhile doesn't destroy a key that a login or PIN command is still using.
std::shared_ptr<signing::TokenKey> TokenCommands::find(const Request& request, std::string& error)
{
    auto name = shell::string_arg(request, "key");
    if (!name) {
        error = name.error();
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_keys.find(*name);
    if (found == m_keys.end()) {
        error = "The card's key is no longer open; choose the certificate again.";
        return nullptr;
    }
    return found->second;
}

Reply TokenCommands::open_token_key(const Request& request)
{
    auto id = shell::string_arg(request, "id");
    if (!id)
        return ErrorReply{id.error()};
    {
        // The count is checked under the lock, but the lock isn't held while the driver opens the
        // key, which can take seconds.
        std::lock_guard lock(m_mutex);
        if (m_keys.size() >= max_open_keys)
            return ErrorReply{"Too many certificates are open at once; save or cancel a signing first."};
    }
    auto key = m_tokens.open(*id);
    if (!key)
        return ErrorReply{key.error()};
    // The name is made and the answer built before the key is moved into the map, because `*key`
    // is empty after the move.
    std::string name = new_key_name();
    shell::Json answer{{"key", name}, {"label", (*key)->label()}, {"pinPad", (*key)->pin_pad()}, {"needsPin", (*key)->needs_login()}};
    std::lock_guard lock(m_mutex);
    m_keys.emplace(std::move(name), std::move(*key));
    return JsonReply{std::move(answer)};
}

Reply TokenCommands::token_login(Request& request)
{
    // The PIN is taken before anything can fail, and the guard wipes the local copy on every
    // return path, including the error replies below.
    std::string pin = take_pin(request);
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { signing::wipe(s); }
    } wipe_pin{pin};
    std::string error;
    auto key = find(request, error);
    if (!key)
        return ErrorReply{error};
    // The order matters: login first, then the identity is read from the logged-in key, then it is
    // held by the signing commands. Only the token from `hold` reaches the page; the identity
    // itself stays in the host.
    if (auto logged_in = key->login(pin); !logged_in)
        return ErrorReply{logged_in.error().message};
    auto identity = key->identity(now_unix());
    if (!identity)
        return ErrorReply{identity.error()};
    shell::Json answer{{"name", identity->info().common_name},
                       {"notBefore", identity->info().not_before},
                       {"notAfter", identity->info().not_after},
                       {"alwaysAuthenticate", key->always_authenticate()}};
    auto held = m_signing.hold(std::move(*identity));
    if (!held)
        return ErrorReply{held.error()};
    answer["identity"] = *held;
    return JsonReply{std::move(answer)};
}

Reply TokenCommands::token_signature_pin(Request& request)
{
    std::string pin = take_pin(request);
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { signing::wipe(s); }
    } wipe_pin{pin};
    std::string error;
    auto key = find(request, error);
    if (!key)
        return ErrorReply{error};
    // The PIN is only stored on the key for its next signature; nothing is checked here, so this
    // reply is null whether or not the PIN is right.
    key->give_signature_pin(pin);
    return JsonReply{nullptr};
}

Reply TokenCommands::close_token_key(const Request& request)
{
    auto name = shell::string_arg(request, "key");
    if (!name)
        return ErrorReply{name.error()};
    std::shared_ptr<signing::TokenKey> key;
    {
        std::lock_guard lock(m_mutex);
        // An unknown name isn't an error: the reply is null either way, so closing twice is
        // harmless.
        if (auto found = m_keys.find(*name); found != m_keys.end()) {
            key = std::move(found->second);
            m_keys.erase(found);
        }
    }
    // Closed here, outside the lock: a driver may take its time.
    key.reset();
    return JsonReply{nullptr};
}

}  // namespace quiverly
