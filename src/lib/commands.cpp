#include "lib/commands.hpp"

#include <array>
#include <utility>

#include "fonts/fonts.hpp"
#include "lib/arguments.hpp"
#include "lib/files.hpp"
#include "lib/path_header.hpp"

namespace quiverly {

using shell::ErrorReply;
using shell::JsonReply;
using shell::Reply;
using shell::Request;

Commands::Commands(std::vector<std::string> process_args) : m_process_args(std::move(process_args)) {}

shell::Dispatch Commands::handle(Request&& request, const shell::ReplyFn& reply) const
{
    using Handler = Reply (Commands::*)(const Request&) const;
    static constexpr std::array<std::pair<std::string_view, Handler>, 5> table{{
        {"read_file", &Commands::read_file},
        {"write_file", &Commands::write_file},
        {"startup_file", &Commands::startup_file},
        {"list_fonts", &Commands::list_fonts},
        {"match_font", &Commands::match_font},
    }};
    for (const auto& [name, handler] : table) {
        if (request.command == name) {
            reply((this->*handler)(request));
            return shell::Dispatch::Handled;
        }
    }
    return shell::Dispatch::Unknown;
}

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
    const std::string* header = request.headers.find("path");
    if (header == nullptr)
        return ErrorReply{"missing path header"};
    auto path = files::path_from_header(*header);
    if (!path)
        return ErrorReply{path.error()};
    const auto* body = std::get_if<shell::Bytes>(&request.body);
    if (body == nullptr)
        return ErrorReply{"expected raw body"};
    if (auto written = files::write_file(*path, *body); !written)
        return ErrorReply{written.error()};
    return JsonReply{nullptr};
}

Reply Commands::startup_file(const Request&) const
{
    // Worked out afresh each time: nothing is remembered or consumed.
    if (auto path = pdf_argument(m_process_args))
        return JsonReply{*path};
    return JsonReply{nullptr};
}

Reply Commands::list_fonts(const Request&) const
{
    shell::Json families = shell::Json::array();
    for (auto& family : fonts::list_fonts())
        families.push_back(std::move(family));
    return JsonReply{std::move(families)};
}

Reply Commands::match_font(const Request& request) const
{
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
