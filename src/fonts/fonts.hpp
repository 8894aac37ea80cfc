// The installed-font catalogue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quiverly::fonts {

// Family names of the process's catalogue: regular faces, sorted without regard to case.
std::vector<std::string> list_fonts();

// The FontMatch record ({"family","bold","italic","path"} in that order) or JSON null.
nlohmann::ordered_json match_font(std::string_view family, bool bold, bool italic);

}  // namespace quiverly::fonts
