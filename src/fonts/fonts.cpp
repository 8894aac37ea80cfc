#include "fonts/fonts.hpp"

namespace quiverly::fonts {

std::vector<std::string> list_fonts() { return {}; }

nlohmann::ordered_json match_font(std::string_view, bool, bool) { return nullptr; }

}  // namespace quiverly::fonts
