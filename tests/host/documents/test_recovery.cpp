// Crash journals on disk: private, whole, bounded, and gone when they should be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/recovery.hpp"

namespace fs = std::filesystem;
using namespace quiverly;
using shell::Json;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "quiverly-recovery-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const std::string key_a(64, 'a');
const std::string key_b(64, 'b');

Json journal_with(std::string path, Json pictures = Json::array())
{
    return Json{{"format", "quiverly-journal"}, {"version", 1}, {"name", "letter.pdf"}, {"path", std::move(path)}, {"saved", 1234},
        {"items", Json::array()}, {"pictures", std::move(pictures)}};
}

}  // namespace

TEST(Recovery, FileKeyIsSha256OfTheContentSoACopyFindsItAndAnotherFileDoesNot)
{
    TempDir dir;
    write_text(dir.path() / "a.pdf", "abc");
    write_text(dir.path() / "renamed copy.pdf", "abc");
    write_text(dir.path() / "other.pdf", "abd");
    auto a = recovery::file_key((dir.path() / "a.pdf").string());
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(*recovery::file_key((dir.path() / "renamed copy.pdf").string()), *a);
    EXPECT_NE(*recovery::file_key((dir.path() / "other.pdf").string()), *a);
    EXPECT_TRUE(recovery::valid_key(*a));

    EXPECT_FALSE(recovery::file_key((dir.path() / "missing.pdf").string()));
    ::mkfifo((dir.path() / "fifo").c_str(), 0600);
    auto fifo = recovery::file_key((dir.path() / "fifo").string());
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos);
}

TEST(Recovery, KeysAndPictureIdsThatCouldLeaveTheFolderAreRefused)
{
    TempDir dir;
    recovery::Journals journals((dir.path() / "recovery").string());
    for (std::string key : {std::string("../") + std::string(61, 'a'), std::string(64, 'A'), std::string(63, 'a'), std::string()}) {
        EXPECT_FALSE(recovery::valid_key(key)) << key;
        EXPECT_FALSE(journals.write(key, journal_with("")));
        EXPECT_FALSE(journals.remove(key));
    }
    for (std::string id : {std::string("../x"), std::string("a/b"), std::string(), std::string(65, 'p'), std::string("a.b")})
        EXPECT_FALSE(journals.put_picture(key_a, id, "data:")) << id;
    EXPECT_FALSE(fs::exists(dir.path() / "x.picture"));
}

TEST(Recovery, AJournalIsPrivateAndReadsBackWithThePicturesItNames)
{
    TempDir dir;
    fs::path root = dir.path() / "data" / "quiverly" / "recovery";
    recovery::Journals journals(root.string());
    ASSERT_TRUE(journals.put_picture(key_a, "p1", "data:image/png;base64,AAAA"));
    ASSERT_TRUE(journals.put_picture(key_a, "p2", "data:image/png;base64,BBBB"));
    auto written = journals.write(key_a, journal_with("/x/letter.pdf", Json::array({"p1", "p2"})));
    ASSERT_TRUE(written) << written.error();

    for (const auto& folder : {dir.path() / "data", dir.path() / "data" / "quiverly", root, root / key_a})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    for (const auto& file : {root / key_a / "journal.json", root / key_a / "p1.picture"})
        EXPECT_EQ(mode_of(file), 0600u) << file;

    auto read = journals.read(key_a);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["journal"]["path"], "/x/letter.pdf");
    EXPECT_EQ((*read)["pictures"], (Json{{"p1", "data:image/png;base64,AAAA"}, {"p2", "data:image/png;base64,BBBB"}}));

    // The next write names only p2: p1 is no longer needed and goes; p2 was not written again.
    ASSERT_TRUE(journals.write(key_a, journal_with("/x/letter.pdf", Json::array({"p2"}))));
    EXPECT_FALSE(fs::exists(root / key_a / "p1.picture"));
    EXPECT_EQ((*journals.read(key_a))["pictures"], (Json{{"p2", "data:image/png;base64,BBBB"}}));

    EXPECT_EQ(*journals.read(key_b), Json(nullptr));
    ASSERT_TRUE(journals.remove(key_a));
    EXPECT_FALSE(fs::exists(root / key_a));
    EXPECT_EQ(*journals.read(key_a), Json(nullptr));
    EXPECT_TRUE(journals.remove(key_a)) << "removing what is gone is no failure";
}

TEST(Recovery, AnExistingFolderOthersCouldReadIsTightened)
{
    TempDir dir;
    fs::path data = dir.path() / "quiverly";
    fs::create_directories(data / "localstorage");
    ::chmod(data.c_str(), 0755);
    ASSERT_TRUE(recovery::make_private_folder(data.string()));
    EXPECT_EQ(mode_of(data), 0700u);
    write_text(dir.path() / "file", "x");
    EXPECT_FALSE(recovery::make_private_folder((dir.path() / "file").string()));
    EXPECT_FALSE(recovery::make_private_folder("relative/folder"));
}

TEST(Recovery, DataFolderFollowsXdgDataHomeThenHome)
{
    const char* old_data = std::getenv("XDG_DATA_HOME");
    std::string saved = old_data ? old_data : "";
    ::setenv("XDG_DATA_HOME", "/d", 1);
    EXPECT_EQ(recovery::data_folder(), "/d/quiverly");
    EXPECT_EQ(recovery::Journals::default_root(), "/d/quiverly/recovery");
    // A relative value is not a data folder by the XDG rules.
    ::setenv("XDG_DATA_HOME", "rel", 1);
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (home.starts_with('/')) {
        EXPECT_EQ(recovery::data_folder(), home + "/.local/share/quiverly");
    }
    if (old_data)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(Recovery, CorruptOrOversizedJournalsAreErrorsAndTheListSkipsThem)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    recovery::Journals journals(root.string());
    ASSERT_TRUE(journals.write(key_a, journal_with("/x/a.pdf")));
    fs::create_directories(root / key_b);
    write_text(root / key_b / "journal.json", "{\"items\": [");
    EXPECT_FALSE(journals.read(key_b));

    // A journal naming a picture that is missing can't be restored as it was.
    ASSERT_TRUE(journals.write(key_b, journal_with("/x/b.pdf", Json::array({"p9"}))));
    EXPECT_FALSE(journals.read(key_b));

    std::string big(recovery::max_journal_size + 1, 'x');
    EXPECT_FALSE(journals.put_picture(key_a, "p1", big));
    ASSERT_TRUE(journals.put_picture(key_a, "p1", std::string(recovery::max_journal_size - 10, 'x')));
    auto too_big = journals.write(key_a, journal_with("/x/a.pdf", Json::array({"p1"})));
    ASSERT_FALSE(too_big);
    EXPECT_NE(too_big.error().find("64 MB"), std::string::npos);
    EXPECT_EQ((*journals.read(key_a))["journal"]["pictures"], Json::array()) << "the journal before stays whole";

    fs::create_directories(root / std::string(64, 'c'));
    write_text(root / std::string(64, 'c') / "journal.json", "not json");
    Json list = journals.list();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& entry : list) {
        EXPECT_TRUE(entry["live"].get<bool>()) << "written by this process";
        EXPECT_TRUE(entry["key"] == key_a || entry["key"] == key_b);
    }
    EXPECT_EQ(recovery::Journals(root.string()).list()[0]["live"], false) << "another process's journals are not live";
}

TEST(Recovery, OldJournalsOfFilesThatAreGoneAgeOut)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    write_text(dir.path() / "still-here.pdf", "x");
    recovery::Journals journals(root.string());
    const std::string gone_old(64, '1'), here_old(64, '2'), gone_recent(64, '3'), no_path_old(64, '4');
    ASSERT_TRUE(journals.write(gone_old, journal_with((dir.path() / "gone.pdf").string())));
    ASSERT_TRUE(journals.write(here_old, journal_with((dir.path() / "still-here.pdf").string())));
    ASSERT_TRUE(journals.write(gone_recent, journal_with((dir.path() / "gone.pdf").string())));
    ASSERT_TRUE(journals.write(no_path_old, journal_with("")));
    fs::create_directories(root / "not-a-journal");

    auto now = std::chrono::system_clock::now();
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
    for (const auto& key : {gone_old, here_old, no_path_old})
        fs::last_write_time(root / key / "journal.json", old);

    EXPECT_EQ(journals.age_out(now), 2);
    EXPECT_FALSE(fs::exists(root / gone_old));
    EXPECT_FALSE(fs::exists(root / no_path_old));
    EXPECT_TRUE(fs::exists(root / here_old)) << "its file is still on the machine";
    EXPECT_TRUE(fs::exists(root / gone_recent)) << "not 30 days old yet";
    EXPECT_TRUE(fs::exists(root / "not-a-journal")) << "only journals are touched";
}
