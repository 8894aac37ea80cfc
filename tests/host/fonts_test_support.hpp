// Fixture fonts in a temporary folder, with a fontconfig configuration that sees only them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quiverly::fonts::testing {

namespace fs = std::filesystem;

inline const fs::path fixture_fonts = fs::path(QUIVERLY_FIXTURES) / "fonts";

class FontFolder {
 public:
  FontFolder() {
    std::string pattern = (fs::temp_directory_path() / "quiverly-fonts-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  FontFolder(const FontFolder&) = delete;
  FontFolder& operator=(const FontFolder&) = delete;
  ~FontFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }

  // Copies a fixture font into a sub-folder (made when missing); returns the copy's path.
  fs::path install(const std::string& fixture, const fs::path& folder, const std::string& as = {}) const {
    fs::create_directories(root_ / folder);
    const fs::path target = root_ / folder / (as.empty() ? fixture : as);
    fs::copy_file(fixture_fonts / fixture, target, fs::copy_options::overwrite_existing);
    return target;
  }

  // A configuration listing the given sub-folders and a private cache, nothing else.
  fs::path write_config(std::initializer_list<fs::path> folders) const {
    const fs::path file = root_ / "fonts.conf";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    for (const auto& folder : folders) out << "  <dir>" << (root_ / folder).string() << "</dir>\n";
    out << "  <cachedir>" << (root_ / "cache").string() << "</cachedir>\n</fontconfig>\n";
    return file;
  }

 private:
  fs::path root_;
};

}  // namespace quiverly::fonts::testing
