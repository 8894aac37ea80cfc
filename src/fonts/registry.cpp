// Turning Windows registry values and folders into text; plain functions, testable anywhere.
#include "fonts/fonts.hpp"
#include "fonts/utf8.hpp"

namespace quiverly::fonts {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_drive(std::string_view path) { return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':'; }

bool is_unc_like(std::string_view path) {
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

// "\\server\share" of a UNC path (or "\\?\C:" style device prefixes, up to their second part).
std::string_view unc_prefix(std::string_view path) {
  std::size_t at = 2;
  for (int part = 0; part < 2 && at <= path.size(); ++part) {
    while (at < path.size() && !is_separator(path[at])) ++at;
    if (part == 0 && at < path.size()) ++at;
  }
  return path.substr(0, std::min(at, path.size()));
}

using detail::append_utf8;

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string registry_data_text(std::uint32_t type, std::span<const std::uint8_t> data) {
  if (type != reg_sz && type != reg_expand_sz && type != reg_multi_sz) return {};
  std::u16string units;
  units.reserve(data.size() / 2);
  // An odd trailing byte cannot be part of a UTF-16 unit; it is ignored.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (type == reg_multi_sz) {
    for (auto& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  return utf16_to_utf8(units).value_or(std::string{});
}

bool is_absolute_windows_path(std::string_view path) {
  if (has_drive(path)) return path.size() >= 3 && is_separator(path[2]);
  // UNC ("\\server\share") and device ("\\?\", "\\.\") prefixes carry their own root.
  return is_unc_like(path);
}

std::string join_windows_path(std::string_view folder, std::string_view name) {
  if (is_absolute_windows_path(name)) return std::string(name);
  // "D:x.ttf" names another drive's current folder: it replaces the folder entirely.
  if (has_drive(name)) return std::string(name);
  if (!name.empty() && is_separator(name[0])) {
    // Rooted without a prefix: the folder's drive or share, then the name.
    if (has_drive(folder)) return std::string(folder.substr(0, 2)) + std::string(name);
    if (is_unc_like(folder)) return std::string(unc_prefix(folder)) + std::string(name);
    return std::string(name);
  }
  std::string out(folder);
  const bool bare_drive = folder.size() == 2 && has_drive(folder);
  if (!out.empty() && !is_separator(out.back()) && !bare_drive) out += '\\';
  out += name;
  return out;
}

std::string windows_fonts_folder(std::optional<std::string_view> windir) {
  // An empty WINDIR would make every bare file name relative to the current folder.
  const std::string_view base = windir && !windir->empty() ? *windir : std::string_view("C:\\Windows");
  return join_windows_path(base, "Fonts");
}

}  // namespace quiverly::fonts
