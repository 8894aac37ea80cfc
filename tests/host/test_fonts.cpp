// The font catalogue on synthetic pairs: building, listing, matching, registry text, paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fonts/fonts.hpp"

namespace quiverly::fonts {
namespace {

using ::testing::ElementsAre;

// The folder under which bare registry file names are joined in these Windows-style tests.
constexpr std::string_view folder = "C:\\Windows\\Fonts";

// Builds a catalogue with Windows path rules under that folder.
FontCatalogue windows_catalogue(const std::vector<FontValue>& values) {
  return FontCatalogue::build(values, folder, PathStyle::windows);
}

// One registry value, as name and data, and the entry it should give, or nullopt when it must be
// skipped.
struct BuildCase {
  std::string name;
  std::string data;
  std::optional<FontEntry> expected;
};

TEST(FontCatalogueBuild, TurnsValuesIntoEntries) {
  // Style words must be whole words, so Semibold and Black stay part of the family; whatever
  // remains of the name after they come off is the family.
  const std::vector<BuildCase> cases = {
      {"Arial (TrueType)", "arial.ttf", FontEntry{"Arial", "C:\\Windows\\Fonts\\arial.ttf", false, false}},
      {"Arial Bold Italic (TrueType)", "arialbi.ttf", FontEntry{"Arial", "C:\\Windows\\Fonts\\arialbi.ttf", true, true}},
      {"Segoe UI Semibold (TrueType)", "seguisb.ttf", FontEntry{"Segoe UI Semibold", "C:\\Windows\\Fonts\\seguisb.ttf", false, false}},
      {"Arial Black (TrueType)", "ariblk.ttf", FontEntry{"Arial Black", "C:\\Windows\\Fonts\\ariblk.ttf", false, false}},
      {"Gabriola (OpenType)", "Gabriola.otf", FontEntry{"Gabriola", "C:\\Windows\\Fonts\\Gabriola.otf", false, false}},
      // Style words come off in any order, repeatedly, with trailing spaces between them.
      {"Foo Italic Bold (TrueType)", "f.ttf", FontEntry{"Foo", "C:\\Windows\\Fonts\\f.ttf", true, true}},
      {"Foo Bold Regular  ", "f.ttf", FontEntry{"Foo", "C:\\Windows\\Fonts\\f.ttf", true, false}},
      {"Foo Oblique", "f.ttf", FontEntry{"Foo", "C:\\Windows\\Fonts\\f.ttf", false, true}},
      // Only the first " (" cuts, and style words are matched with their case.
      {"Foo Bold (Bar) (TrueType)", "f.ttf", FontEntry{"Foo", "C:\\Windows\\Fonts\\f.ttf", true, false}},
      {"Foo ITALIC (TrueType)", "f.ttf", FontEntry{"Foo ITALIC", "C:\\Windows\\Fonts\\f.ttf", false, false}},
      {"FooBold (TrueType)", "f.ttf", FontEntry{"FooBold", "C:\\Windows\\Fonts\\f.ttf", false, false}},
      // The extension is compared without regard to case; the path keeps its case.
      {"Foo (TrueType)", "FOO.TTF", FontEntry{"Foo", "C:\\Windows\\Fonts\\FOO.TTF", false, false}},
      // Full paths stay as stored; bare names go under the fonts folder.
      {"Mine (TrueType)", "C:\\Users\\x\\AppData\\Local\\Microsoft\\Windows\\Fonts\\f.ttf",
       FontEntry{"Mine", "C:\\Users\\x\\AppData\\Local\\Microsoft\\Windows\\Fonts\\f.ttf", false, false}},
      {"Shared (TrueType)", "\\\\server\\fonts\\s.ttf", FontEntry{"Shared", "\\\\server\\fonts\\s.ttf", false, false}},
      {"Sub (TrueType)", "sub\\s.ttf", FontEntry{"Sub", "C:\\Windows\\Fonts\\sub\\s.ttf", false, false}},
      // Several faces in one value, collections, bitmap fonts and non-font values are left out.
      {"Cambria & Cambria Math (TrueType)", "cambria.ttf", std::nullopt},
      {"Cambria (TrueType)", "cambria.ttc", std::nullopt},
      {"Modern (All res)", "modern.fon", std::nullopt},
      {"Odd (TrueType)", "odd.ttf.bak", std::nullopt},
      {"Empty (TrueType)", "", std::nullopt},
  };
  // SCOPED_TRACE labels any failure with the value as name = data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.data);
    EXPECT_EQ(entry_from_value({c.name, c.data}, folder, PathStyle::windows), c.expected);
  }
}

TEST(FontCatalogueBuild, KeepsOrderAndDuplicates) {
  // skip.ttc is dropped as a collection, which leaves 3 of the 4 values; the two identical A
  // values both stay, in order.
  const auto catalogue = windows_catalogue({
      {"B (TrueType)", "b.ttf"},
      {"Skip (TrueType)", "skip.ttc"},
      {"A (TrueType)", "a.ttf"},
      {"A (TrueType)", "a.ttf"},
  });
  ASSERT_EQ(catalogue.size(), 3u);
  EXPECT_EQ(catalogue.entries()[0].family, "B");
  EXPECT_EQ(catalogue.entries()[1], catalogue.entries()[2]);
  // key gives the entry's family key, here the lowered "B".
  EXPECT_EQ(catalogue.key(0), "b");
}

TEST(FontCatalogueBuild, PosixPathsStayAbsolute) {
  // With posix style an absolute path is kept as stored, and style words still come off the name.
  const auto catalogue = FontCatalogue::build(
      std::vector<FontValue>{{"DejaVu Sans Bold Oblique (TrueType)", "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf"}},
      "/usr/share/fonts", PathStyle::posix);
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue.entries()[0],
            (FontEntry{"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf", true, true}));
}

TEST(FamilyKey, KeepsLettersAndDigitsInLowerCase) {
  // The key keeps only letters and digits, lowered, so spacing and punctuation never keep two
  // spellings apart; text with neither gives an empty key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Times New Roman", "timesnewroman"},
      {"TimesNewRoman", "timesnewroman"},
      {"times-new-roman", "timesnewroman"},
      {"Noto Sans CJK JP 2", "notosanscjkjp2"},
      {"\xC3\x84rial_\xC3\x9F", "\xC3\xA4rial\xC3\x9F"},                  // Ärial_ß
      {"MS \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "ms\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},  // MS ゴシック
      {"\xE2\x92\xB6\xE2\x91\xA0", "\xE2\x93\x90\xE2\x91\xA0"},           // circled A (alphabetic) and circled 1 (numeric)
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                             // İ lower-cases to i + combining dot
      {"!!! - ...", ""},
      {"", ""},
  };
  for (const auto& [family, key] : cases) {
    SCOPED_TRACE(family);
    EXPECT_EQ(family_key(family), key);
  }
}

TEST(UnicodeLower, LowersFullyWithoutLocale) {
  // The cases show lowering that changes the byte length, and a sigma that lowers differently at
  // the end of the word than at the start.
  EXPECT_EQ(unicode_lower("ABC Zed"), "abc zed");
  EXPECT_EQ(unicode_lower("\xC4\xB0I"), "i\xCC\x87i");                      // İI
  EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ → σας
  EXPECT_EQ(unicode_lower("\xE2\x85\xA0 \xE2\x92\xB6"), "\xE2\x85\xB0 \xE2\x93\x90");  // Roman one, circled A
}

TEST(ListFonts, SortsRegularFamiliesWithoutRegardToCase) {
  // Only families with a plain face are listed, sorted by their lowered form.
  const auto catalogue = windows_catalogue({
      {"Zed (TrueType)", "zed.ttf"},
      {"Arial (TrueType)", "arial.ttf"},
      {"abc (TrueType)", "abc.ttf"},
      {"Arial Bold (TrueType)", "arialbd.ttf"},
      {"Arial (TrueType)", "arial3.ttf"},
      {"ARIAL (TrueType)", "arial2.ttf"},
      {"Styled Bold (TrueType)", "sb.ttf"},
      {"Styled Italic (TrueType)", "si.ttf"},
      {"\xC3\x89" "cole (TrueType)", "e.ttf"},  // École sorts after every ASCII letter
  });
  // Arial and ARIAL keep their catalogue order; the second "Arial", next to the first, goes;
  // a family with only styled faces is not offered.
  EXPECT_THAT(list_fonts(catalogue), ElementsAre("abc", "Arial", "ARIAL", "Zed", "\xC3\x89" "cole"));
}

TEST(ListFonts, RemovesOnlyAdjacentExactRepeats) {
  const auto catalogue = windows_catalogue({
      {"Arial (TrueType)", "1.ttf"},
      {"ARIAL (TrueType)", "2.ttf"},
      {"Arial (TrueType)", "3.ttf"},
  });
  // Sorting is stable, so equal lower cases stay in catalogue order: Arial, ARIAL, Arial.
  EXPECT_THAT(list_fonts(catalogue), ElementsAre("Arial", "ARIAL", "Arial"));
  // An empty catalogue lists nothing.
  EXPECT_THAT(list_fonts(FontCatalogue{}), ElementsAre());
}

class MatchFont : public ::testing::Test {
 protected:
  // A shared catalogue: a full Arial family, an Arial Narrow pair with no italic, a family with
  // only styled faces, short keys, and one face listed under two paths.
  const FontCatalogue catalogue = windows_catalogue({
      {"Arial (TrueType)", "arial.ttf"},
      {"Arial Bold (TrueType)", "arialbd.ttf"},
      {"Arial Italic (TrueType)", "ariali.ttf"},
      {"Arial Bold Italic (TrueType)", "arialbi.ttf"},
      {"Arial Narrow (TrueType)", "arialn.ttf"},
      {"Arial Narrow Bold (TrueType)", "arialnb.ttf"},
      {"Times New Roman (TrueType)", "times.ttf"},
      {"Styled Bold (TrueType)", "sb.ttf"},
      {"Styled Italic (TrueType)", "si.ttf"},
      {"Styled Bold Italic (TrueType)", "sbi.ttf"},
      {"Abc (TrueType)", "abc.ttf"},
      {"\xC3\x89\xC3\xA9 (TrueType)", "ee.ttf"},  // Éé: a 2-letter key of 4 bytes
      // The same face listed by the machine and then by the user: the user's wins.
      {"Dup (TrueType)", "dup.ttf"},
      {"Dup (TrueType)", "C:\\Users\\x\\AppData\\Local\\Microsoft\\Windows\\Fonts\\dup.ttf"},
  });

  // The path of the face find_font picks, or "(none)" when it finds nothing, so every case
  // compares one string.
  std::string path_of(std::string_view family, bool bold, bool italic) const {
    const auto* entry = find_font(catalogue, family, bold, italic);
    return entry ? entry->path : "(none)";
  }
};

TEST_F(MatchFont, FindsByKeyThenByLongestPrefix) {
  struct Case {
    std::string family;
    bool bold;
    bool italic;
    std::string path;
  };
  const std::string f = "C:\\Windows\\Fonts\\";
  // Lookup tries the exact family key first, then the longest catalogue key that begins the asked
  // key. For "Arial Narrow Bold" the key "arialnarrowbold" begins with both "arial" and
  // "arialnarrow"; the longer one picks Narrow, and the flags then pick the face. "Arial Unicode"
  // has no key of its own, so it falls back to "arial".
  const std::vector<Case> cases = {
      {"Arial", true, false, f + "arialbd.ttf"},
      {"ARIAL", false, false, f + "arial.ttf"},
      {"a-r-i-a-l", false, true, f + "ariali.ttf"},
      {"Arial Unicode", true, true, f + "arialbi.ttf"},
      // The longer key wins the prefix pass; the flags, not the word Bold, pick the face.
      {"Arial Narrow Bold", false, false, f + "arialn.ttf"},
      {"Arial Narrow Bold", true, false, f + "arialnb.ttf"},
      // Arial Narrow has no italic: bold agreement counts more than italic agreement.
      {"Arial Narrow", true, true, f + "arialnb.ttf"},
      {"TimesNewRoman", false, false, f + "times.ttf"},
      {"times new roman", true, true, f + "times.ttf"},
      // Only styled faces: agreeing on bold (2) beats agreeing on italic (1).
      {"Styled", false, false, f + "si.ttf"},
      {"Styled", true, false, f + "sb.ttf"},
      // A key under 4 bytes matches exactly but never as a prefix.
      {"abc", false, false, f + "abc.ttf"},
      {"Abcdef", false, false, "(none)"},
      {"\xC3\xA9\xC3\xA9x", false, false, f + "ee.ttf"},
      {"Dup", false, false, "C:\\Users\\x\\AppData\\Local\\Microsoft\\Windows\\Fonts\\dup.ttf"},
      {"Helvetica", false, false, "(none)"},
      {"", false, false, "(none)"},
      {" -!", false, false, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family + (c.bold ? " bold" : "") + (c.italic ? " italic" : ""));
    EXPECT_EQ(path_of(c.family, c.bold, c.italic), c.path);
  }
}

TEST_F(MatchFont, AnswersWithTheCataloguesEntryAsFontMatch) {
  // match_font answers with the chosen entry's own family and flags, so asking for Times New Roman
  // in bold still reports bold false.
  EXPECT_EQ(match_font(catalogue, "times-new-roman", true, false).dump(),
            R"({"family":"Times New Roman","bold":false,"italic":false,"path":"C:\\Windows\\Fonts\\times.ttf"})");
  EXPECT_EQ(match_font(catalogue, "arial", true, true).dump(),
            R"({"family":"Arial","bold":true,"italic":true,"path":"C:\\Windows\\Fonts\\arialbi.ttf"})");
  // JSON null when nothing matches or the catalogue is empty.
  EXPECT_TRUE(match_font(catalogue, "Helvetica", false, false).is_null());
  EXPECT_TRUE(match_font(FontCatalogue{}, "Arial", false, false).is_null());
}

TEST(RegistryText, TurnsValuesIntoText) {
  // Emits each UTF-16 unit low byte first, then high byte.
  const auto utf16 = [](std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
  };
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::string text;
  };
  // Ten bytes of text plus one stray byte, giving an odd length that is not a whole UTF-16 unit;
  // the stray byte is dropped.
  auto odd = utf16(u"a.ttf");
  odd.push_back(0x41);
  // String types stop at the first NUL, a multi-string joins its parts with newlines, the expand
  // type is returned unexpanded, and other types or bad UTF-16 give an empty string.
  const std::vector<Case> cases = {
      {reg_sz, utf16(std::u16string(u"arial.ttf\0", 10)), "arial.ttf"},
      {reg_sz, utf16(std::u16string(u"arial.ttf\0\0\0", 12)), "arial.ttf"},
      {reg_sz, utf16(u"\u00C9cole.ttf"), "\xC3\x89" "cole.ttf"},
      {reg_expand_sz, utf16(std::u16string(u"%WINDIR%\\Fonts\\a.ttf\0", 21)), "%WINDIR%\\Fonts\\a.ttf"},
      {reg_multi_sz, utf16(std::u16string(u"a.ttf\0b.ttf\0\0", 13)), "a.ttf\nb.ttf"},
      {reg_sz, odd, "a.ttf"},
      {reg_sz, utf16(u"\xD800" u".ttf"), ""},  // unpaired surrogate
      {4 /* REG_DWORD */, {0x74, 0x74, 0x66, 0x00}, ""},
      {3 /* REG_BINARY */, utf16(u"a.ttf"), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(registry_data_text(cases[i].type, cases[i].data), cases[i].text);
  }
}

TEST(RegistryText, ConvertsNamesOnlyWhenValid) {
  // A surrogate pair becomes one 4-byte sequence; a lone low surrogate, or a high one at the end,
  // gives nullopt.
  EXPECT_EQ(utf16_to_utf8(u"Arial \U0001D400"), "Arial \xF0\x9D\x90\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(u"\xDC00", 1)), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(u"x\xD800", 2)), std::nullopt);
}

TEST(WindowsPaths, FindsTheFontsFolder) {
  // Appends Fonts with one backslash to the given root; no root or an empty one falls back to
  // C:\Windows, and a trailing backslash is not doubled.
  EXPECT_EQ(windows_fonts_folder(std::nullopt), "C:\\Windows\\Fonts");
  EXPECT_EQ(windows_fonts_folder(""), "C:\\Windows\\Fonts");
  EXPECT_EQ(windows_fonts_folder("D:\\WINNT"), "D:\\WINNT\\Fonts");
  EXPECT_EQ(windows_fonts_folder("D:\\WINNT\\"), "D:\\WINNT\\Fonts");
}

TEST(WindowsPaths, TellsAbsolutePaths) {
  // Absolute means a drive letter followed by either slash, or a leading double backslash; a drive
  // without a slash, a root-relative path, a non-letter drive and a POSIX path all count as
  // relative.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Windows\\Fonts\\a.ttf", true}, {"c:/fonts/a.ttf", true}, {"\\\\server\\share\\a.ttf", true},
      {"\\\\?\\C:\\fonts\\a.ttf", true},   {"\\\\.\\dev\\a.ttf", true}, {"C:a.ttf", false},
      {"\\fonts\\a.ttf", false},           {"a.ttf", false},           {"/usr/share/fonts/a.ttf", false},
      {"1:\\a.ttf", false},
  };
  for (const auto& [path, absolute] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_absolute_windows_path(path), absolute);
  }
}

TEST(WindowsPaths, JoinsAsWindowsDoes) {
  // A part starting with a backslash keeps only the drive or share of the first part, a part with
  // its own drive replaces the first part, and a bare drive is joined with no separator.
  EXPECT_EQ(join_windows_path("C:\\Windows\\Fonts", "a.ttf"), "C:\\Windows\\Fonts\\a.ttf");
  EXPECT_EQ(join_windows_path("C:\\Windows\\Fonts\\", "a.ttf"), "C:\\Windows\\Fonts\\a.ttf");
  EXPECT_EQ(join_windows_path("C:\\Windows\\Fonts", "\\Other\\a.ttf"), "C:\\Other\\a.ttf");
  EXPECT_EQ(join_windows_path("\\\\srv\\share\\Fonts", "\\a.ttf"), "\\\\srv\\share\\a.ttf");
  EXPECT_EQ(join_windows_path("C:\\Windows\\Fonts", "D:a.ttf"), "D:a.ttf");
  EXPECT_EQ(join_windows_path("C:", "Fonts"), "C:Fonts");
}

}  // namespace
}  // namespace quiverly::fonts
