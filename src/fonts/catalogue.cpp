// Building, listing and matching on plain (name, data) pairs: no registry, no fontconfig.
#include <algorithm>
#include <array>
#include <utility>

#include "fonts/fonts.hpp"
#include "fonts/utf8.hpp"

namespace quiverly::fonts {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range alnum_ranges[] = {
#include "fonts/unicode_alnum.inc"
};

constexpr Range cased_ranges[] = {
#include "fonts/unicode_cased.inc"
};

constexpr Range case_ignorable_ranges[] = {
#include "fonts/unicode_case_ignorable.inc"
};

struct Lower {
  char32_t from;
  char32_t to;
};

constexpr Lower lower_map[] = {
#include "fonts/unicode_lower.inc"
};

constexpr char32_t replacement = 0xFFFD;

// Decodes the code point at `at` and moves past it; a malformed sequence gives U+FFFD and
// moves one byte on, so bad bytes simply drop out of keys.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return replacement;
  }
  if (at + length > text.size()) {
    ++at;
    return replacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return replacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return replacement;
  }
  at += length;
  return c;
}

using detail::append_utf8;

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t value, const Range& r) { return value < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_ranges(alnum_ranges, c);
}

// Lower case of one character without context, from our own table: GLib's lowers only
// letters (not circled letters or Roman numerals), and g_utf8_strdown follows the process's
// locale (Turkish "I").
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  if (c == 0x0130) {
    out += "i\xCC\x87";
    return;
  }
  const auto* it = std::lower_bound(std::begin(lower_map), std::end(lower_map), c,
                                    [](const Lower& l, char32_t value) { return l.from < value; });
  append_utf8(out, it != std::end(lower_map) && it->from == c ? it->to : c);
}

// The two properties by which Unicode decides that a capital sigma ends a word.
bool is_cased(char32_t c) { return in_ranges(cased_ranges, c); }

bool is_case_ignorable(char32_t c) { return in_ranges(case_ignorable_ranges, c); }

// The Unicode White_Space characters, which end-of-name trimming removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
  // Walk forwards so multi-byte white space is recognised; remember where the last
  // non-space character ended.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    if (!is_white_space(c)) end = at;
  }
  return text.substr(0, end);
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return std::ranges::equal(tail, suffix, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
  });
}

}  // namespace

std::string family_key(std::string_view family) {
  std::string key;
  key.reserve(family.size());
  for (std::size_t at = 0; at < family.size();) {
    const char32_t c = next_code_point(family, at);
    if (is_alnum(c)) append_lower(key, c);
  }
  return key;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    if (c != 0x03A3) {
      append_lower(out, c);
      continue;
    }
    // Capital sigma ends a word (final form) when a cased letter comes before it and none
    // after it, not counting case-ignorable characters in between.
    bool cased_before = false;
    for (std::size_t i = 0; i < start;) {
      const char32_t p = next_code_point(text, i);
      if (is_cased(p)) cased_before = true;
      else if (!is_case_ignorable(p)) cased_before = false;
    }
    bool cased_after = false;
    for (std::size_t i = at; i < text.size();) {
      const char32_t n = next_code_point(text, i);
      if (is_case_ignorable(n)) continue;
      cased_after = is_cased(n);
      break;
    }
    append_utf8(out, cased_before && !cased_after ? 0x03C2 : 0x03C3);
  }
  return out;
}

std::optional<FontEntry> entry_from_value(const FontValue& value, std::string_view fonts_folder, PathStyle style) {
  const std::string_view data = value.data;
  if (!ends_with_ignoring_ascii_case(data, ".ttf") && !ends_with_ignoring_ascii_case(data, ".otf")) return std::nullopt;
  // Windows lists several faces in one value as "A & B (TrueType)".
  if (value.name.find(" & ") != std::string::npos) return std::nullopt;

  FontEntry entry;
  if (style == PathStyle::windows) {
    entry.path = is_absolute_windows_path(data) ? std::string(data) : join_windows_path(fonts_folder, data);
  } else if (data.starts_with('/')) {
    entry.path = std::string(data);
  } else {
    entry.path = std::string(fonts_folder);
    if (!entry.path.empty() && !entry.path.ends_with('/')) entry.path += '/';
    entry.path += data;
  }

  std::string_view name = value.name;
  if (const auto cut = name.find(" ("); cut != std::string_view::npos) name = name.substr(0, cut);
  for (;;) {
    name = trim_end(name);
    if (name.ends_with(" Italic")) {
      name.remove_suffix(7);
      entry.italic = true;
    } else if (name.ends_with(" Oblique")) {
      name.remove_suffix(8);
      entry.italic = true;
    } else if (name.ends_with(" Bold")) {
      name.remove_suffix(5);
      entry.bold = true;
    } else if (name.ends_with(" Regular")) {
      name.remove_suffix(8);
    } else {
      break;
    }
  }
  entry.family = std::string(name);
  return entry;
}

FontCatalogue FontCatalogue::build(std::span<const FontValue> values, std::string_view fonts_folder, PathStyle style) {
  FontCatalogue catalogue;
  catalogue.entries_.reserve(values.size());
  catalogue.keys_.reserve(values.size());
  for (const auto& value : values) {
    if (auto entry = entry_from_value(value, fonts_folder, style)) {
      catalogue.keys_.push_back(family_key(entry->family));
      catalogue.entries_.push_back(std::move(*entry));
    }
  }
  return catalogue;
}

std::vector<std::string> list_fonts(const FontCatalogue& catalogue) {
  std::vector<std::pair<std::string, const std::string*>> names;
  for (const auto& entry : catalogue.entries()) {
    if (!entry.bold && !entry.italic) names.emplace_back(unicode_lower(entry.family), &entry.family);
  }
  std::ranges::stable_sort(names, {}, &std::pair<std::string, const std::string*>::first);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& [lower, family] : names) {
    if (out.empty() || out.back() != *family) out.push_back(*family);
  }
  return out;
}

const FontEntry* find_font(const FontCatalogue& catalogue, std::string_view family, bool bold, bool italic) {
  const std::string key = family_key(family);
  if (key.empty()) return nullptr;

  // The entries' keys were computed when the catalogue was built, so a call only compares
  // text: one pass for an exact key, a second for the longest prefix key.
  const FontEntry* best = nullptr;
  int best_score = -1;
  const auto consider = [&](std::size_t i) {
    const FontEntry& entry = catalogue.entries()[i];
    const int score = (entry.bold == bold ? 2 : 0) + (entry.italic == italic ? 1 : 0);
    // ">=": the later entry wins a tie, so the user's own fonts beat the system's.
    if (score >= best_score) {
      best = &entry;
      best_score = score;
    }
  };
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (std::string_view(catalogue.key(i)) == key) consider(i);
  }
  if (best) return best;

  std::size_t prefix_length = 0;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const std::string_view candidate = catalogue.key(i);
    if (candidate.size() < 4 || candidate.size() < prefix_length || !key.starts_with(candidate)) continue;
    if (candidate.size() > prefix_length) {
      // A longer prefix key: the candidates so far had a shorter key and drop out.
      prefix_length = candidate.size();
      best = nullptr;
      best_score = -1;
    }
    consider(i);
  }
  return best;
}

nlohmann::ordered_json font_match_json(const FontEntry& entry) {
  nlohmann::ordered_json match = nlohmann::ordered_json::object();
  match["family"] = entry.family;
  match["bold"] = entry.bold;
  match["italic"] = entry.italic;
  match["path"] = entry.path;
  return match;
}

nlohmann::ordered_json match_font(const FontCatalogue& catalogue, std::string_view family, bool bold, bool italic) {
  const FontEntry* entry = find_font(catalogue, family, bold, italic);
  return entry ? font_match_json(*entry) : nlohmann::ordered_json(nullptr);
}

}  // namespace quiverly::fonts
