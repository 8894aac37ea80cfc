// fontconfig as the source of installed fonts where there is no Windows registry. Each face
// becomes a pair shaped like a registry value, so the same rules build the catalogue.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

#include <glib.h>

#include "fonts/fontconfig_source.hpp"

namespace quiverly::fonts {
namespace {

struct ConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using ObjectSetPtr = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

ConfigPtr load_config(const std::optional<std::filesystem::path>& file) {
  if (!file) return ConfigPtr(FcInitLoadConfigAndFonts());
  ConfigPtr config(FcConfigCreate());
  if (!config) return nullptr;
  const auto name = file->string();
  if (!FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(name.c_str()), FcTrue)) return nullptr;
  if (!FcConfigBuildFonts(config.get())) return nullptr;
  return config;
}

std::optional<std::string> string_value(FcPattern* pattern, const char* object, int n) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || !value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  // Everything in the catalogue ends up in JSON, which must be valid UTF-8.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

// The values of a localised name, English ones first.
std::vector<std::string> values_english_first(FcPattern* pattern, const char* object, const char* lang_object) {
  std::vector<std::string> english, other;
  for (int n = 0;; ++n) {
    auto value = string_value(pattern, object, n);
    if (!value) {
      FcValue probe;
      if (FcPatternGet(pattern, object, n, &probe) != FcResultMatch) break;
      continue;  // present but not valid UTF-8
    }
    FcChar8* lang = nullptr;
    const bool is_english = FcPatternGetString(pattern, lang_object, n, &lang) == FcResultMatch &&
                            (std::string_view(reinterpret_cast<const char*>(lang)) == "en" ||
                             std::string_view(reinterpret_cast<const char*>(lang)).starts_with("en-"));
    (is_english ? english : other).push_back(std::move(*value));
  }
  english.insert(english.end(), other.begin(), other.end());
  return english;
}

// Windows lists a face under its full name ("Arial Bold Italic"), which is the family and
// the style words. Fonts often carry a PostScript-like full name as well ("C059-BdIta"), so
// the first full name that starts with the family is taken; without one, the family and the
// style, plain styles left out.
std::optional<std::string> face_name(FcPattern* pattern) {
  const auto families = values_english_first(pattern, FC_FAMILY, FC_FAMILYLANG);
  if (families.empty() || families.front().empty()) return std::nullopt;
  const std::string& family = families.front();
  for (const auto& full : values_english_first(pattern, FC_FULLNAME, FC_FULLNAMELANG)) {
    if (full == family || (full.starts_with(family) && full[family.size()] == ' ')) return full;
  }
  std::string name = family;
  const auto styles = values_english_first(pattern, FC_STYLE, FC_STYLELANG);
  if (!styles.empty()) {
    const std::string& style = styles.front();
    if (!style.empty() && style != "Regular" && style != "Book" && style != "Normal" && style != "Roman") {
      name += ' ';
      name += style;
    }
  }
  return name;
}

bool ends_with_otf(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (auto& c : tail) c = static_cast<char>(g_ascii_tolower(c));
  return tail == ".otf";
}

bool is_under(std::string_view path, const std::vector<std::string>& folders) {
  return std::ranges::any_of(folders, [&](const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
  });
}

}  // namespace

std::vector<std::filesystem::path> default_user_font_dirs() {
  std::vector<std::filesystem::path> dirs;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') {
    dirs.emplace_back(std::filesystem::path(data_home) / "fonts");
  } else if (home && home[0] == '/') {
    dirs.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
  }
  if (home && home[0] == '/') dirs.emplace_back(std::filesystem::path(home) / ".fonts");
  return dirs;
}

std::vector<FontValue> fontconfig_values(const FontconfigOptions& options) {
  const ConfigPtr config = load_config(options.config_file);
  if (!config) return {};
  const PatternPtr pattern(FcPatternCreate());
  const ObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_STYLELANG, FC_FULLNAME,
                                              FC_FULLNAMELANG, FC_FILE, FC_INDEX, FC_SCALABLE, FC_FONTFORMAT, nullptr));
  if (!pattern || !objects) return {};
  const FontSetPtr set(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!set) return {};

  std::vector<std::string> user_dirs;
  for (const auto& dir : options.user_font_dirs) {
    auto text = dir.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    user_dirs.push_back(std::move(text));
  }

  struct Face {
    bool user;
    std::string file;
    int index;
    std::string name;
  };
  std::vector<Face> faces;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // One entry per file, as the registry has: later faces of a collection and the named
    // instances of a variable font (index above 0) would all point at the same file.
    if (index != 0) continue;
    // Type 1, bitmap and other formats are not in the registry's font list either.
    const auto format = string_value(font, FC_FONTFORMAT, 0);
    if (format != "TrueType" && format != "CFF") continue;
    auto file = string_value(font, FC_FILE, 0);
    auto name = face_name(font);
    if (!file || !name || !file->starts_with('/')) continue;
    const bool user = is_under(*file, user_dirs);
    *name += format == "CFF" || ends_with_otf(*file) ? " (OpenType)" : " (TrueType)";
    faces.push_back({user, std::move(*file), index, std::move(*name)});
  }
  // System-wide fonts first, then the user's own, like HKEY_LOCAL_MACHINE before
  // HKEY_CURRENT_USER; within each, file order keeps the list the same from run to run.
  std::ranges::sort(faces, {}, [](const Face& f) { return std::tie(f.user, f.file, f.index, f.name); });

  std::vector<FontValue> values;
  values.reserve(faces.size());
  for (auto& face : faces) values.push_back({std::move(face.name), std::move(face.file)});
  return values;
}

SystemFonts system_fonts() {
  SystemFonts fonts;
  fonts.values = fontconfig_values({std::nullopt, default_user_font_dirs()});
  fonts.fonts_folder = "/usr/share/fonts";
  fonts.style = PathStyle::posix;
  return fonts;
}

}  // namespace quiverly::fonts
