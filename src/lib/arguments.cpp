#include "lib/arguments.hpp"

#include <glib.h>

#include <memory>
#include <string_view>

namespace quiverly {

namespace {

bool ends_with_pdf(const std::string& arg)
{
    if (arg.size() < 4)
        return false;
    if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
        // Not text, so not lower-cased as text; ".pdf" is ASCII all the same, and the name is
        // still the one the user meant (it is refused later, with a message, not skipped).
        std::string_view tail = std::string_view(arg).substr(arg.size() - 4);
        return g_ascii_strncasecmp(tail.data(), ".pdf", 4) == 0;
    }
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
