// The command-line rules of start-up.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quiverly {

// The first argument after the program path whose lower-cased text ends in ".pdf",
// exactly as given. Arguments that aren't valid UTF-8 are left out of the search.
std::optional<std::string> pdf_argument(std::span<const std::string> args);

}  // namespace quiverly
