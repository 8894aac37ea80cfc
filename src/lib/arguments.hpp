// The command-line rules of start-up.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quiverly {

// The first argument after the program path whose lower-cased text ends in ".pdf",
// exactly as given. An argument that isn't valid UTF-8 counts by its ASCII ending, so that
// it can be refused with a message rather than passed over for a later one.
std::optional<std::string> pdf_argument(std::span<const std::string> args);

}  // namespace quiverly
