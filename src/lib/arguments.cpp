#include "lib/arguments.hpp"

#include <glib.h>

#include <memory>
#include <string_view>

namespace quiverly {

namespace {

bool ends_with_pdf(const std::string& arg)
{
    if (arg.size() < 4 || !g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr))
        return false;
    // Full Unicode lower-casing: "Ä.PDF" and "Form.PDF" both qualify, ".pdf.txt" never does.
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(arg.data(), static_cast<gssize>(arg.size())), g_free);
    return std::string_view(lowered.get()).ends_with(".pdf");
}

}  // namespace

std::optional<std::string> pdf_argument(std::span<const std::string> args)
{
    for (std::size_t i = 1; i < args.size(); ++i)
        if (ends_with_pdf(args[i]))
            return args[i];
    return std::nullopt;
}

}  // namespace quiverly
