// The recent documents' list: bounded, private, whole, and forgiving of a damaged file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "documents/recent.hpp"

namespace fs = std::filesystem;
using namespace quiverly;
using recent::RecentDocuments;
using shell::Json;

namespace {

// Creates a fresh folder under the system temporary directory for one test and deletes it, with
// its contents, when it goes out of scope.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "quiverly-recent-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing out of a destructor.
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The docs folder is never created, so these paths name files that don't exist, and record takes
// them anyway.
std::string doc(const TempDir& dir, int i) { return (dir.path() / "docs" / ("doc" + std::to_string(i) + ".pdf")).string(); }

}  // namespace

TEST(RecentDocuments, NewestFirstOnceEachAndBoundedToTen)
{
    TempDir dir;
    // The data folder doesn't exist yet, so the first record has to create it.
    RecentDocuments recent((dir.path() / "data" / "recent.json").string());
    // After fourteen records the list holds doc13 down to doc4.
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(recent.record(doc(dir, i)).has_value());
    // Opening one again moves it to the top rather than listing it twice.
    ASSERT_TRUE(recent.record(doc(dir, 9)).has_value());
    // Recording doc9 again adds no entry, so ten entries remain and doc4 stays. doc0 to doc3 were
    // dropped earlier as the oldest.
    std::vector<std::string> expected{doc(dir, 9), doc(dir, 13), doc(dir, 12), doc(dir, 11), doc(dir, 10), doc(dir, 8), doc(dir, 7), doc(dir, 6),
        doc(dir, 5), doc(dir, 4)};
    EXPECT_EQ(recent.paths(), expected);
    // A second list over the same file (the next run) reads the same.
    EXPECT_EQ(RecentDocuments((dir.path() / "data" / "recent.json").string()).paths(), expected);
}

TEST(RecentDocuments, FileIsPrivateAndLeavesNoTemporaryBehind)
{
    TempDir dir;
    fs::path file = dir.path() / "data" / "quiverly" / "recent.json";
    // A permissive umask must not leak into the list's file or its folder.
    mode_t old = ::umask(0);
    // Both the constructor and the first record run under umask 0, since either one may create the
    // folders and the file.
    RecentDocuments recent(file.string());
    auto recorded = recent.record("/home/someone/Letter.pdf");
    ::umask(old);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the mode bits are compared: read and write for the owner alone on the list, and access
    // for the owner alone on its folder.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::vector<std::string> names;
    // Exactly one name in the folder means nothing written on the way to the list was left beside
    // it.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"recent.json"});
}

TEST(RecentDocuments, UnfitPathsAreNotRecorded)
{
    TempDir dir;
    RecentDocuments recent((dir.path() / "recent.json").string());
    // The unfit paths are an empty one, a relative one, one of max_path_length + 1 characters ("/"
    // plus max_path_length letters), and one with an embedded NUL. The last is built with an
    // explicit length of 8 so the NUL survives.
    const std::vector<std::string> unfit{"", "relative/doc.pdf", "/" + std::string(recent::max_path_length, 'a'), std::string("/a\0b.pdf", 8)};
    // record reports success for each unfit path but stores none of them.
    for (const auto& path : unfit)
        EXPECT_TRUE(recent.record(path).has_value());
    EXPECT_TRUE(recent.paths().empty());
    // "/" plus max_path_length - 1 letters is exactly max_path_length long, the longest path
    // accepted.
    ASSERT_TRUE(recent.record("/" + std::string(recent::max_path_length - 1, 'a')).has_value());
    EXPECT_EQ(recent.paths().size(), 1u);
}

TEST(RecentDocuments, DamagedOrForeignFileReadsAsEmptyAndIsReplaced)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    };
    // Each text is written as the list's file before a new RecentDocuments reads it. The too-large
    // case is valid JSON but runs past max_file_size, so it is read as empty.
    const std::vector<Case> cases{
        {"not JSON", "{\"format\":\"quiverly-recent\",\"paths\":[\"/a.pdf\"", {}},
        {"empty", "", {}},
        {"another format", R"({"format":"other","paths":["/a.pdf"]})", {}},
        {"paths not a list", R"({"format":"quiverly-recent","paths":"/a.pdf"})", {}},
        {"an array", R"(["/a.pdf"])", {}},
        {"bad entries among good", R"({"format":"quiverly-recent","paths":[1,null,"rel.pdf","/a.pdf",{"x":1},"/a.pdf","/b.pdf"]})", {"/a.pdf", "/b.pdf"}},
        {"too large", R"({"format":"quiverly-recent","paths":["/a.pdf"],"pad":")" + std::string(recent::max_file_size, ' ') + "\"}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path file = dir.path() / "recent.json";
        write_text(file, c.text);
        RecentDocuments recent(file.string());
        // In the mixed case the numbers, null, object and relative name are dropped, and the
        // second /a.pdf is dropped as a repeat, leaving /a.pdf then /b.pdf.
        EXPECT_EQ(recent.paths(), c.expected);
        // The next document opened still records, and the list is whole again.
        ASSERT_TRUE(recent.record("/c.pdf").has_value());
        EXPECT_EQ(recent.paths().front(), "/c.pdf");
        // The new entry comes first and the entries kept from reading follow, so the count is one
        // more than expected.
        EXPECT_EQ(recent.paths().size(), c.expected.size() + 1);
    }
}

TEST(RecentDocuments, MoreThanTenStoredEntriesAreCut)
{
    TempDir dir;
    fs::path file = dir.path() / "recent.json";
    Json paths = Json::array();
    // 500 well-formed entries, far over the bound.
    for (int i = 0; i < 500; ++i)
        paths.push_back("/d" + std::to_string(i) + ".pdf");
    write_text(file, Json{{"format", "quiverly-recent"}, {"paths", paths}}.dump());
    // Reading keeps only max_entries of them.
    EXPECT_EQ(RecentDocuments(file.string()).paths().size(), recent::max_entries);
}

TEST(RecentDocuments, ALinkInPlaceOfTheFileIsNotFollowed)
{
    TempDir dir;
    fs::path target = dir.path() / "elsewhere.json";
    write_text(target, R"({"format":"quiverly-recent","paths":["/planted.pdf"]})");
    fs::path file = dir.path() / "recent.json";
    fs::create_symlink(target, file);
    // The link is not followed when reading, so the planted path never shows.
    RecentDocuments recent(file.string());
    EXPECT_TRUE(recent.paths().empty());
    ASSERT_TRUE(recent.record("/mine.pdf").has_value());
    // The link was replaced by a file of ours; what it pointed at is untouched.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(recent.paths(), std::vector<std::string>{"/mine.pdf"});
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The target still holds its planted text, so the write did not go through the link.
    EXPECT_NE(text.find("planted"), std::string::npos);
}

TEST(RecentDocuments, ListNamesFolderAndMissingFiles)
{
    TempDir dir;
    fs::create_directories(dir.path() / "docs");
    std::string present = (dir.path() / "docs" / "Letter.pdf").string();
    std::string gone = (dir.path() / "docs" / "Gone.pdf").string();
    std::string folder = (dir.path() / "docs" / "Folder.pdf").string();
    write_text(present, "%PDF-1.4\n");
    fs::create_directories(folder);
    RecentDocuments recent((dir.path() / "recent.json").string());
    // Recorded oldest first, so list yields /Root.pdf, then Letter.pdf, then the folder, then
    // Gone.pdf.
    for (const auto& path : {gone, folder, present, std::string("/Root.pdf")})
        ASSERT_TRUE(recent.record(path).has_value());
    Json list = recent.list();
    ASSERT_EQ(list.size(), 4u);
    // Each entry gives the file name, its containing folder, the full path, and whether the file
    // is missing. A file directly under the root has "/" as its folder, and /Root.pdf is expected
    // not to exist.
    EXPECT_EQ(list[0], (Json{{"name", "Root.pdf"}, {"folder", "/"}, {"path", "/Root.pdf"}, {"missing", true}}));
    EXPECT_EQ(list[1], (Json{{"name", "Letter.pdf"}, {"folder", (dir.path() / "docs").string()}, {"path", present}, {"missing", false}}));
    // A folder where the document was is as good as gone.
    EXPECT_EQ(list[2]["missing"], true);
    EXPECT_EQ(list[3]["name"], "Gone.pdf");
    EXPECT_EQ(list[3]["missing"], true);
}

TEST(RecentDocuments, NoDataFolderIsAnErrorNotACrash)
{
    // With an empty path for the list's file, record fails while paths and list both come back
    // empty.
    RecentDocuments recent("");
    EXPECT_FALSE(recent.record("/a.pdf").has_value());
    EXPECT_TRUE(recent.paths().empty());
    EXPECT_TRUE(recent.list().empty());
}
