// fontconfig as the source of the installed fonts (Linux): the pairs it gives and where the
// user's own fonts live.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "fonts/fonts.hpp"

namespace quiverly::fonts {

// fontconfig's installed scalable fonts as pairs named like registry values
// ("DejaVu Sans Bold Oblique (TrueType)", "... (OpenType)") whose data is the file's absolute
// path: the system-wide fonts first, then those under one of user_font_dirs, each part in
// file-path order so that the list is the same from run to run.
struct FontconfigOptions {
  // A configuration file to load instead of the user's usual one.
  std::optional<std::filesystem::path> config_file;
  // Folders holding the user's own fonts; files under them are listed last.
  std::vector<std::filesystem::path> user_font_dirs;
};
std::vector<FontValue> fontconfig_values(const FontconfigOptions& options);

// The user's own font folders: $XDG_DATA_HOME/fonts (default ~/.local/share/fonts) and ~/.fonts.
std::vector<std::filesystem::path> default_user_font_dirs();

}  // namespace quiverly::fonts
