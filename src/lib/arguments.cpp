#include "lib/arguments.hpp"

#include <string_view>

#include "fonts/fonts.hpp"
#include "lib/path_header.hpp"

namespace quiverly {

namespace {

bool ends_with_pdf(const std::string& arg)
{
    if (arg.size() < 4 || !files::check_utf8(arg))
        return false;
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
