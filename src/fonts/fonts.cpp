// The process's catalogue and the two commands' answers.
#include "fonts/fonts.hpp"

namespace quiverly::fonts {

const FontCatalogue& font_catalogue() {
  // A function-local static is initialised once; callers arriving during the build wait.
  static const FontCatalogue catalogue = [] {
    const SystemFonts fonts = system_fonts();
    return FontCatalogue::build(fonts.values, fonts.fonts_folder, fonts.style);
  }();
  return catalogue;
}

std::vector<std::string> list_fonts() { return list_fonts(font_catalogue()); }

nlohmann::ordered_json match_font(std::string_view family, bool bold, bool italic) {
  return match_font(font_catalogue(), family, bold, italic);
}

}  // namespace quiverly::fonts
