#include "lib/arguments.hpp"

#include <algorithm>
#include <string_view>

#include "fonts/fonts.hpp"
#include "lib/path_header.hpp"

namespace quiverly {

namespace {

bool ends_with_pdf(const std::string& arg)
{
    if (arg.size() < 4)
        return false;
    if (!files::check_utf8(arg)) {
        // Not text, so not lower-cased as text; ".pdf" is ASCII all the same, and the name is
        // still the one the user meant (it is refused later, with a message, not skipped).
        std::string_view tail = std::string_view(arg).substr(arg.size() - 4);
        return std::ranges::equal(tail, std::string_view(".pdf"), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    }
    // Full Unicode lower-casing, the same in every locale: "Ä.PDF" and "Form.PDF" both
    // qualify, ".pdf.txt" never does.
    return fonts::unicode_lower(arg).ends_with(".pdf");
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
