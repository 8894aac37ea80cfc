// The registry's font values (Windows only): HKEY_LOCAL_MACHINE first, then HKEY_CURRENT_USER.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "fonts/fonts.hpp"

namespace quiverly::fonts {
namespace {

// Subkey read under each root that append_values is given.
constexpr wchar_t fonts_subkey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// Registry value names are at most 16,383 characters.
constexpr std::size_t longest_name = 16384;

// Lets UniqueKey close the opened key on every return from append_values, including the early
// breaks out of the loop.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Enumerates the values of the fonts subkey by index and appends each as UTF-8 name and text; a
// root whose subkey can't be opened adds nothing. Buffers start at 256 name characters and 1024
// data bytes and only grow, being reused for every value.
void append_values(HKEY root, std::vector<FontValue>& out) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, fonts_subkey, 0, KEY_READ, &raw) != ERROR_SUCCESS) return;
  const UniqueKey key(raw);
  std::vector<wchar_t> name(256);
  std::vector<std::uint8_t> data(1024);
  for (DWORD index = 0;;) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_length = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &data_length);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      // The data size comes back; the name's does not, so its buffer grows to the limit.
      const std::size_t old_name = name.size();
      const std::size_t old_data = data.size();
      if (name.size() < longest_name) name.resize(std::min(name.size() * 2, longest_name));
      if (data_length > data.size()) data.resize(data_length);
      // When neither buffer could grow (name at the limit, data already big enough), the index
      // moves on and the status, not being success, skips this value instead of looping forever.
      if (name.size() != old_name || data.size() != old_data) continue;  // same index again
    }
    ++index;
    if (status != ERROR_SUCCESS) continue;
    // name_length comes back without the terminator; a name that is not valid UTF-16 skips the
    // value.
    auto text_name = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name_length));
    if (!text_name) continue;
    out.push_back({std::move(*text_name), registry_data_text(type, std::span<const std::uint8_t>(data.data(), data_length))});
  }
}

std::optional<std::string> windir() {
  // A null buffer asks for the size, which includes the terminating NUL; the second call returns
  // the length without it, so a length of at least `needed` means the value grew in between.
  const DWORD needed = GetEnvironmentVariableW(L"WINDIR", nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"WINDIR", value.data(), needed);
  if (length == 0 || length >= needed) return std::nullopt;
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), length));
}

}  // namespace

SystemFonts system_fonts() {
  SystemFonts fonts;
  const auto dir = windir();
  fonts.fonts_folder = windows_fonts_folder(dir ? std::optional<std::string_view>(*dir) : std::nullopt);
  fonts.style = PathStyle::windows;
  // Machine values precede the user's in `values`; a name present under both roots appears twice.
  append_values(HKEY_LOCAL_MACHINE, fonts.values);
  append_values(HKEY_CURRENT_USER, fonts.values);
  return fonts;
}

}  // namespace quiverly::fonts
