// fontconfig as the source of pairs, against fixture fonts only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fonts/fontconfig_source.hpp"
#include "fonts_test_support.hpp"

namespace quiverly::fonts {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::AllOf;

// Matches a FontValue only when its name equals the given name and its data equals the path's
// string form, so ElementsAre below checks both fields of each pair and their order.
auto value(const std::string& name, const std::filesystem::path& path) {
  return AllOf(Field(&FontValue::name, name), Field(&FontValue::data, path.string()));
}

TEST(FontconfigSource, ListsSystemFontsThenTheUsersInRegistryForm) {
  testing::FontFolder fonts;
  // The user's folder sorts first by name; it must still come last.
  const auto bold = fonts.install("QuiverlyFixture-Bold.ttf", "a-user");
  const auto regular = fonts.install("QuiverlyFixture-Regular.ttf", "b-system");
  // The regular fixture again, under an .otf name: its value is named "(OpenType)", which sorts
  // before the "(TrueType)" one.
  const auto open_type = fonts.install("QuiverlyFixture-Regular.ttf", "b-system", "QuiverlyFixture-Copy.otf");
  // This file appears in no expected pair: a file fontconfig can't read as a font gives nothing.
  fonts.install("not-a-font.ttf", "b-system");
  const auto config = fonts.write_config({"a-user", "b-system"});

  const auto values = fontconfig_values({config, {fonts.root() / "a-user/"}});
  EXPECT_THAT(values, ElementsAre(value("Quiverly Fixture (OpenType)", open_type),
                                  value("Quiverly Fixture (TrueType)", regular),
                                  value("Quiverly Fixture Bold (TrueType)", bold)));

  // The same pairs again on a second run, and the catalogue's rules read them as intended.
  const auto again = fontconfig_values({config, {fonts.root() / "a-user"}});
  ASSERT_EQ(again.size(), values.size());
  // The pairs' data are already full paths, and the expected entries keep them unchanged. " Bold"
  // in the name becomes the bold flag and is dropped from the family.
  const auto catalogue = FontCatalogue::build(again, "/usr/share/fonts", PathStyle::posix);
  EXPECT_THAT(catalogue.entries(), ElementsAre(FontEntry{"Quiverly Fixture", open_type.string(), false, false},
                                               FontEntry{"Quiverly Fixture", regular.string(), false, false},
                                               FontEntry{"Quiverly Fixture", bold.string(), true, false}));
  // The lower-case family still matches. Of the two regular faces, the later one (the TrueType
  // copy) is chosen.
  EXPECT_EQ(match_font(catalogue, "quiverly fixture", false, false)["path"], regular.string());
}

TEST(FontconfigSource, GivesNothingWithoutFontsOrConfiguration) {
  testing::FontFolder fonts;
  std::filesystem::create_directories(fonts.root() / "empty");
  // An empty font folder, and a configuration file that doesn't exist, both give no pairs.
  EXPECT_TRUE(fontconfig_values({fonts.write_config({"empty"}), {}}).empty());
  EXPECT_TRUE(fontconfig_values({fonts.root() / "missing.conf", {}}).empty());
}

}  // namespace
}  // namespace quiverly::fonts
