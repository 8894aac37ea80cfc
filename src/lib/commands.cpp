/*
 * Routes each command the page sends to the code and thread that answers it: journal, signing,
 * token and verification commands go to their own objects, and the table's rows run either at once
 * on the calling thread or queued on the file worker. The request is moved into the queued work
 * and `reply` copied with it, so the answer is given later from that worker. Checks run in a fixed
 * order, families before the table, and a name matched by none of them is answered Unknown so the
 * caller can try elsewhere.
 */
#include "lib/commands.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <utility>

#include "fonts/fonts.hpp"
#include "lib/arguments.hpp"
#include "documents/files.hpp"
#include "lib/path_header.hpp"
#include "documents/recovery.hpp"
#include "documents/recent.hpp"

namespace quiverly {

using shell::ErrorReply;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

Commands::Commands(std::vector<std::string> process_args) : m_process_args(std::move(process_args)) {}

shell::Dispatch Commands::handle(Request&& request, const shell::ReplyFn& reply)
{
    enum class Runs { Here, OnFileThread };
    using Handler = Reply (Commands::*)(const Request&) const;
    struct Row {
        std::string_view name;
        Handler handler;
        Runs runs;
    };
    // Here rows run on the calling thread; OnFileThread rows queue on m_files behind earlier reads
    // and writes.
    static constexpr std::array<Row, 8> table{{
        {"read_file", &Commands::read_file, Runs::OnFileThread},
        {"write_file", &Commands::write_file, Runs::OnFileThread},
        {"open_file", &Commands::open_file, Runs::OnFileThread},
        {"read_range", &Commands::read_range, Runs::OnFileThread},
        {"startup_file", &Commands::startup_file, Runs::Here},
        {"list_fonts", &Commands::list_fonts, Runs::Here},
        {"match_font", &Commands::match_font, Runs::Here},
        {"recent_list", &Commands::recent_list, Runs::OnFileThread},
    }};
    // Crash journals live on the file thread too, behind the reads and writes before them.
    if (recovery::Journals::handles(request.command)) {
        // `reply` is captured by value: the reference parameter does not outlive this call, while
        // the queued work does.
        m_files->post([this, request = std::move(request), reply] { reply(m_journals->handle(request)); });
        return shell::Dispatch::Handled;
    }
    // Opening an identity has a thread of its own; a cancel is only noted, at once.
    if (request.command == "open_identity") {
        m_identities->post([this, request = std::move(request), reply]() mutable { reply(m_signing->run(request)); });
        return shell::Dispatch::Handled;
    }
    if (request.command == "cancel_identity_open") {
        // Answered on the calling thread, so it is not queued on m_identities behind the open it
        // concerns.
        reply(m_signing->run(request));
        return shell::Dispatch::Handled;
    }
    // Signing a file writes it, so it takes the file thread.
    if (SigningCommands::handles(request.command)) {
        m_files->post([this, request = std::move(request), reply]() mutable { reply(m_signing->run(request)); });
        return shell::Dispatch::Handled;
    }
    if (TokenCommands::handles(request.command)) {
        m_tokens->post(std::move(request), reply);
        return shell::Dispatch::Handled;
    }
    if (VerifyCommands::handles(request.command)) {
        // The verifier reads documents through m_opened, from the checks worker rather than the
        // file worker.
        m_checks->post([this, request = std::move(request), reply] { reply(m_verifier->run(request, *m_opened)); });
        return shell::Dispatch::Handled;
    }
    for (const auto& row : table) {
        if (request.command != row.name)
            continue;
        if (row.runs == Runs::Here) {
            reply((this->*row.handler)(request));
            return shell::Dispatch::Handled;
        }
        // A std::exception becomes an error naming the command, e.g. read_file throwing "disk
        // gone" replies "read_file failed: disk gone"; any other thrown type leaves the generic
        // text.
        m_files->post([this, handler = row.handler, request = std::move(request), reply] {
            Reply answer = ErrorReply{"the command failed"};
            try {
                answer = (this->*handler)(request);
            } catch (const std::exception& error) {
                answer = ErrorReply{fmt::format("{} failed: {}", request.command, error.what())};
            }
            reply(std::move(answer));
        });
        return shell::Dispatch::Handled;
    }
    return shell::Dispatch::Unknown;
}

// Commands of neither kind get default rules. Secret bodies are capped at 64 << 10 = 65536 bytes;
// a command that were both kinds would keep that cap, set last.
shell::BodyRules Commands::body_rules(std::string_view command)
{
    shell::BodyRules rules;
    if (recovery::Journals::handles(command))
        rules.max_size = recovery::max_command_body;
    if (SigningCommands::carries_secret(command)) {
        rules.secret = true;
        rules.max_size = std::uint64_t{64} << 10;
    }
    return rules;
}

void Commands::page_unloaded() { m_signing->page_unloaded(); }

Reply Commands::read_file(const Request& request) const
{
    auto path = shell::path_arg(request, "path");
    if (!path)
        return ErrorReply{path.error()};
    auto bytes = files::read_file(*path);
    if (!bytes)
        return ErrorReply{bytes.error()};
    return shell::BytesReply{std::move(*bytes)};
}

Reply Commands::write_file(const Request& request) const
{
    // The path comes from a header, not JSON arguments, because the body is the file's raw bytes.
    const std::string* header = request.headers.find("path");
    if (header == nullptr)
        return ErrorReply{"missing path header"};
    auto path = files::path_from_header(*header);
    if (!path)
        return ErrorReply{path.error()};
    if (std::holds_alternative<shell::Json>(request.body))
        return ErrorReply{"expected raw body"};
    std::expected<void, std::string> written;
    // A whole body is written at once; otherwise it is a stream read chunk by chunk.
    if (const auto* bytes = std::get_if<shell::Bytes>(&request.body)) {
        written = files::write_file(*path, *bytes);
    } else {
        // Written out as it arrives.
        auto& stream = *std::get<std::shared_ptr<shell::BodyStream>>(request.body);
        // Holds the last chunk so the span handed back stays valid until the source is called
        // again.
        std::optional<shell::BodyChunk> current;
        written = files::write_file(*path, [&]() -> std::expected<std::span<const std::uint8_t>, std::string> {
            for (;;) {
                auto chunk = stream.next();
                if (!chunk)
                    return std::unexpected(chunk.error());
                // No more chunks: the empty span tells files::write_file that the source is
                // finished.
                if (!*chunk)
                    return std::span<const std::uint8_t>();
                current = std::move(*chunk);
                // Empty chunks are skipped, since returning one would end the write early.
                if (!current->bytes().empty())
                    return current->bytes();
            }
        });
    }
    if (!written)
        return ErrorReply{written.error()};
    return JsonReply{nullptr};
}

Reply Commands::open_file(const Request& request) const
{
    auto path = shell::path_arg(request, "path");
    if (!path)
        return ErrorReply{path.error()};
    // The file is opened before it is recorded, so a failed open never enters the recent list.
    auto opened = m_opened->open(*path);
    if (!opened)
        return ErrorReply{opened.error()};
    // A list the user can't keep must not stop the document from opening.
    if (auto recorded = m_recent->record(*path); !recorded)
        std::fprintf(stderr, "Quiverly: could not record the recent document: %s\n", recorded.error().c_str());
    // The page reads later ranges by this id.
    return JsonReply{shell::Json{{"opened", opened->id}, {"size", opened->size}}};
}

namespace {

// A whole number the page sent as a JSON number: 0 up to 2^53, what a page's number holds exactly.
std::expected<std::uint64_t, std::string> count_arg(const Request& request, std::string_view name)
{
    // Accepts an unsigned number, a non-negative integer, or a float that is whole and at most
    // 2^53 (9007199254740992): 3.0 gives 3, while 2.5 and -1 are refused.
    auto wrong = [&](std::string_view why) { return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", name, request.command, why)); };
    const auto* args = std::get_if<shell::Json>(&request.body);
    if (args == nullptr || !args->is_object())
        return wrong("command arguments must be a JSON object");
    auto it = args->find(std::string(name));
    if (it == args->end())
        return wrong(fmt::format("missing required key {}", name));
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (it->is_number_float()) {
        double value = it->get<double>();
        // The range test comes first so the cast to uint64 is only made on values it can hold.
        if (value >= 0 && value <= 9007199254740992.0 && value == static_cast<double>(static_cast<std::uint64_t>(value)))
            return static_cast<std::uint64_t>(value);
    }
    return wrong(fmt::format("invalid value: {}, expected a whole number of at least 0", it->dump()));
}

}  // namespace

Reply Commands::read_range(const Request& request) const
{
    auto path = shell::path_arg(request, "path");
    if (!path)
        return ErrorReply{path.error()};
    // Read in the order opened, offset, length; the first bad argument is the one reported.
    std::uint64_t numbers[3] = {};
    const char* names[3] = {"opened", "offset", "length"};
    for (int i = 0; i < 3; ++i) {
        auto value = count_arg(request, names[i]);
        if (!value)
            return ErrorReply{value.error()};
        numbers[i] = *value;
    }
    auto bytes = m_opened->read(*path, numbers[0], numbers[1], numbers[2]);
    if (!bytes)
        return ErrorReply{bytes.error()};
    return shell::BytesReply{std::move(*bytes)};
}

Reply Commands::startup_file(const Request&) const
{
    // Worked out afresh each time: nothing is remembered or consumed.
    // A name that isn't UTF-8 can't reach the page exactly; start-up has said so already.
    if (auto path = pdf_argument(m_process_args); path && shell::page_path(*path))
        return JsonReply{*path};
    return JsonReply{nullptr};
}

Reply Commands::recent_list(const Request&) const { return JsonReply{m_recent->list()}; }

Reply Commands::list_fonts(const Request&) const
{
    shell::Json families = shell::Json::array();
    for (auto& family : fonts::list_fonts())
        families.push_back(std::move(family));
    return JsonReply{std::move(families)};
}

Reply Commands::match_font(const Request& request) const
{
    // Arguments are checked family, bold, italic; the first missing or mistyped one is reported.
    auto family = shell::string_arg(request, "family");
    if (!family)
        return ErrorReply{family.error()};
    auto bold = shell::bool_arg(request, "bold");
    if (!bold)
        return ErrorReply{bold.error()};
    auto italic = shell::bool_arg(request, "italic");
    if (!italic)
        return ErrorReply{italic.error()};
    return JsonReply{fonts::match_font(*family, *bold, *italic)};
}

}  // namespace quiverly
