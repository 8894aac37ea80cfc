// The installed-font catalogue: which TrueType/OpenType files the system has, by family and
// style. Built once per process from (value name, data text) pairs, the form in which Windows
// lists installed fonts in the registry; elsewhere fontconfig supplies pairs of the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quiverly::fonts {

// One installed face.
struct FontEntry {
  std::string family;
  std::string path;
  bool bold = false;
  bool italic = false;

  friend bool operator==(const FontEntry&, const FontEntry&) = default;
};

// One installed font as the system lists it: a name such as "Arial Bold (TrueType)" and
// data naming the file, either a bare file name in the fonts folder or a full path.
struct FontValue {
  std::string name;
  std::string data;
};

// How a value's data is turned into a path: by Windows rules (drive, UNC and device prefixes,
// relative names under the fonts folder) or by POSIX rules (fontconfig's paths).
enum class PathStyle { windows, posix };

// The ordered list of installed faces. Order decides matching ties (the later entry wins)
// and the order of names that differ only in case.
class FontCatalogue {
 public:
  FontCatalogue() = default;

  // Keeps the qualifying values in the order given; the others are left out silently.
  static FontCatalogue build(std::span<const FontValue> values, std::string_view fonts_folder, PathStyle style);

  const std::vector<FontEntry>& entries() const { return entries_; }
  // The family key of entries()[index], computed once when the catalogue is built.
  const std::string& key(std::size_t index) const { return keys_[index]; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<FontEntry> entries_;
  std::vector<std::string> keys_;
};

// The comparison form of a family name: its Unicode letters and digits, lower-cased.
// "Times New Roman", "TimesNewRoman" and "times-new-roman" all give "timesnewroman".
std::string family_key(std::string_view family);

// Full Unicode lower case, independent of the process's locale.
std::string unicode_lower(std::string_view text);

// The entry one value gives, or nothing when the value does not qualify (not a .ttf/.otf
// file, or several faces in one value).
std::optional<FontEntry> entry_from_value(const FontValue& value, std::string_view fonts_folder, PathStyle style);

// Family names of the regular faces, sorted by lower case (stable), exact repeats removed.
std::vector<std::string> list_fonts(const FontCatalogue& catalogue);

// The entry that best fits the family and flags, or nothing.
const FontEntry* find_font(const FontCatalogue& catalogue, std::string_view family, bool bold, bool italic);

// The FontMatch record ({"family","bold","italic","path"} in that order) or JSON null.
nlohmann::ordered_json match_font(const FontCatalogue& catalogue, std::string_view family, bool bold, bool italic);
nlohmann::ordered_json font_match_json(const FontEntry& entry);

// The process's catalogue: built by the first call (concurrent first callers wait for that
// build), then shared read-only until the process ends. Fonts installed later are not seen.
const FontCatalogue& font_catalogue();

// Family names of the process's catalogue: regular faces, sorted without regard to case.
std::vector<std::string> list_fonts();

// The FontMatch record ({"family","bold","italic","path"} in that order) or JSON null.
nlohmann::ordered_json match_font(std::string_view family, bool bold, bool italic);

// --- Turning registry values into pairs (plain functions; only enumeration needs Windows) ---

// Registry value types that carry text.
inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_expand_sz = 2;
inline constexpr std::uint32_t reg_multi_sz = 7;

// UTF-16 to UTF-8; nothing when the text has an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// A value's data as text: string types as their UTF-16LE text without trailing NULs (the
// strings of a multi-string joined by line feeds, environment references left as they are).
// Other types, and text that is not valid UTF-16, give the empty text, which never qualifies.
std::string registry_data_text(std::uint32_t type, std::span<const std::uint8_t> data);

// The fonts folder: WINDIR (when set and valid Unicode) or "C:\Windows", joined with "Fonts".
std::string windows_fonts_folder(std::optional<std::string_view> windir);

// True for a drive, UNC or device prefix followed by a root separator ("C:\x", "\\srv\share\x",
// "\\?\C:\x", "\\.\x").
bool is_absolute_windows_path(std::string_view path);

// Windows path joining: a relative name goes under the folder; a name with its own root or
// drive takes over as Windows itself would.
std::string join_windows_path(std::string_view folder, std::string_view name);

// --- Where the pairs come from ---

// The installed fonts as (name, data) pairs with their path style and fonts folder: the
// registry on Windows (HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER; registry_windows.cpp),
// fontconfig elsewhere (fontconfig_source.cpp).
struct SystemFonts {
  std::vector<FontValue> values;
  std::string fonts_folder;
  PathStyle style = PathStyle::posix;
};
SystemFonts system_fonts();

}  // namespace quiverly::fonts
