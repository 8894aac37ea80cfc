#include "lib/signing_commands.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <system_error>

#include "lib/files.hpp"
#include "lib/path_header.hpp"
#include "signing/prepared.hpp"

namespace quiverly {

using shell::ErrorReply;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

namespace {

// A page holds at most a few identities at once (one per tab that is signing).
constexpr std::size_t max_held = 16;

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

}  // namespace

bool SigningCommands::handles(std::string_view command)
{
    return command == "open_identity" || command == "sign_pdf" || command == "close_identity" || command == "signature_size";
}

std::size_t SigningCommands::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held.size();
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
        if (request.command == "signature_size")
            return signature_size(request);
        return ErrorReply{shell::unknown_command_message(request.command)};
    } catch (const std::exception& error) {
        return ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
    }
}

Reply SigningCommands::open_identity(Request& request)
{
    // The password is taken out of the request at once and wiped on every way out.
    std::string password;
    bool has_password = false;
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { signing::wipe(s); }
    } wipe_password{password};
    if (auto* args = std::get_if<shell::Json>(&request.body); args && args->is_object()) {
        auto found = args->find("password");
        if (found != args->end() && found->is_string()) {
            auto& stored = found->get_ref<std::string&>();
            password = stored;
            has_password = true;
            signing::wipe(stored);
        }
    }
    auto path = shell::path_arg(request, "path");
    if (!path)
        return ErrorReply{path.error()};
    if (!has_password)
        return ErrorReply{"open_identity: missing password"};

    std::string name = std::filesystem::path(*path).filename().string();
    // Bounded before it is read: a certificate file is a few kilobytes.
    std::error_code error;
    if (auto size = std::filesystem::file_size(*path, error); !error && size > signing::max_identity_file_size)
        return ErrorReply{fmt::format("{} is too large to be a certificate file.", name)};
    auto bytes = files::read_file(*path);
    if (!bytes)
        return ErrorReply{fmt::format("Couldn't read {}: {}", name, bytes.error().substr(bytes.error().find(": ") + 2))};
    auto identity = signing::Identity::open(*bytes, password, name, now_unix());
    signing::wipe(*bytes);
    if (!identity)
        return ErrorReply{identity.error().message};

    shell::Json answer = shell::Json::object();
    std::string token = new_token();
    answer["token"] = token;
    answer["name"] = identity->info().common_name;
    answer["notBefore"] = identity->info().not_before;
    answer["notAfter"] = identity->info().not_after;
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
    files::Bytes pdf;
    if (const auto* bytes = std::get_if<shell::Bytes>(&request.body)) {
        pdf = *bytes;
    } else if (const auto* stream = std::get_if<std::shared_ptr<shell::BodyStream>>(&request.body)) {
        auto all = (*stream)->rest();
        if (!all)
            return ErrorReply{all.error()};
        pdf = std::move(*all);
    } else {
        return ErrorReply{"expected raw body"};
    }
    if (auto signed_ = signing::sign_prepared(pdf, *identity); !signed_)
        return ErrorReply{signed_.error()};
    // The key is let go before the file is written: it is needed no longer.
    identity.reset();
    if (auto written = files::write_file(*path, pdf); !written)
        return ErrorReply{written.error()};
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
    m_held.erase(*token);
    return JsonReply{nullptr};
}

}  // namespace quiverly
