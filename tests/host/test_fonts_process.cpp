// The process's catalogue: built once, shared by concurrent first callers, never refreshed.
// Runs on fixture fonts only: the configuration and home folders point at a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "fonts/fonts.hpp"
#include "fonts_test_support.hpp"

namespace quiverly::fonts {
namespace {

TEST(ProcessCatalogue, IsBuiltOnceAndNotRefreshed) {
  testing::FontFolder fonts;
  const auto regular = fonts.install("QuiverlyFixture-Regular.ttf", "home/.local/share/fonts");
  std::filesystem::create_directories(fonts.root() / "system");
  // A system folder, and the user's folder named the way the usual configuration names it.
  const auto config = fonts.root() / "fonts.conf";
  {
    std::ofstream out(config);
    out << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (fonts.root() / "system").string() << "</dir>"
        << "<dir prefix=\"xdg\">fonts</dir><cachedir>" << (fonts.root() / "cache").string() << "</cachedir></fontconfig>\n";
  }
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  setenv("HOME", (fonts.root() / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (fonts.root() / "home/.local/share").c_str(), 1);
  // fontconfig's "xdg" folders also cover XDG_DATA_DIRS, the machine's fonts.
  setenv("XDG_DATA_DIRS", (fonts.root() / "none").c_str(), 1);

  constexpr int callers = 8;
  std::latch start(callers);
  std::vector<const FontCatalogue*> seen(callers);
  std::vector<std::jthread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &font_catalogue();
    });
  }
  threads.clear();
  for (const auto* catalogue : seen) EXPECT_EQ(catalogue, seen[0]);

  EXPECT_EQ(list_fonts(), std::vector<std::string>{"Quiverly Fixture"});
  EXPECT_EQ(match_font("Quiverly Fixture", true, false).dump(),
            R"({"family":"Quiverly Fixture","bold":false,"italic":false,"path":")" + regular.string() + R"("})");

  // A font installed now is seen only by the next process.
  fonts.install("QuiverlyFixture-Bold.ttf", "system");
  EXPECT_EQ(list_fonts(), std::vector<std::string>{"Quiverly Fixture"});
  EXPECT_EQ(match_font("Quiverly Fixture", true, false)["path"], regular.string());
  EXPECT_EQ(font_catalogue().size(), 1u);
}

}  // namespace
}  // namespace quiverly::fonts
