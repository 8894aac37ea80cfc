// Crash journals on disk: private, whole, bounded, and gone when they should be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "../ordinary_user.hpp"
#include "documents/recovery.hpp"

namespace fs = std::filesystem;
using namespace quiverly;
using shell::Json;

namespace {

// Creates a fresh temporary folder per test and removes it, with its contents, at scope end. The
// error_code overload keeps the destructor from throwing.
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

// Keeps the set-id, sticky and permission bits. A failed stat is reported against the path, and
// the zeroed struct then gives mode 0.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sixty-four lowercase characters, the length and case a valid key takes. The test below refuses
// 63 characters and uppercase.
const std::string key_a(64, 'a');
const std::string key_b(64, 'b');

// Builds a minimal record: format, version 1, a display name, the document's path, a saved time of
// 1234, no items, and the ids of the pictures it names.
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
    // The key depends only on the bytes. A copy under another name gets the same key, and content
    // differing in its last byte gets another.
    auto a = recovery::file_key((dir.path() / "a.pdf").string());
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(*recovery::file_key((dir.path() / "renamed copy.pdf").string()), *a);
    EXPECT_NE(*recovery::file_key((dir.path() / "other.pdf").string()), *a);
    EXPECT_TRUE(recovery::valid_key(*a));

    // A missing file is an error, and so is a FIFO, which is refused by type.
    EXPECT_FALSE(recovery::file_key((dir.path() / "missing.pdf").string()));
    ::mkfifo((dir.path() / "fifo").c_str(), 0600);
    auto fifo = recovery::file_key((dir.path() / "fifo").string());
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos);
}

TEST(Recovery, KeysSlotsAndPictureIdsThatCouldLeaveTheFolderAreRefused)
{
    TempDir dir;
    recovery::Journals journals((dir.path() / "recovery").string());
    // The refused keys are one climbing out with "../", an uppercase one, one a character short,
    // and an empty one. write and remove refuse each of them.
    for (std::string key : {std::string("../") + std::string(61, 'a'), std::string(64, 'A'), std::string(63, 'a'), std::string()}) {
        EXPECT_FALSE(recovery::valid_key(key)) << key;
        EXPECT_FALSE(journals.write(key, "t1", journal_with("")));
        EXPECT_FALSE(journals.remove(key, "t1"));
    }
    // The refused ids are parent references, separators, an empty id, 65 characters, and a dot.
    // Each is tried both as a picture id and as a slot.
    for (std::string bad : {std::string("../x"), std::string("a/b"), std::string(), std::string(65, 'p'), std::string("a.b"), std::string("..")}) {
        EXPECT_FALSE(journals.put_picture(key_a, "t1", bad, "data:")) << bad;
        EXPECT_FALSE(journals.write(key_a, bad, journal_with(""))) << bad;
        EXPECT_FALSE(journals.put_picture(key_a, bad, "p1", "data:")) << bad;
    }
    // None of the paths the refused ids could name were created.
    EXPECT_FALSE(fs::exists(dir.path() / "x.picture"));
    EXPECT_FALSE(fs::exists(dir.path() / "recovery" / key_a / "p1.picture"));
}

TEST(Recovery, AJournalIsPrivateAndReadsBackWithThePicturesItNames)
{
    TempDir dir;
    fs::path root = dir.path() / "data" / "quiverly" / "recovery";
    recovery::Journals journals(root.string());
    // Whatever the umask lets through, journals are this user's alone.
    mode_t mask = ::umask(0);
    // Pictures are stored before the record that names them, all under umask 0.
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", "data:image/png;base64,AAAA"));
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p2", "data:image/png;base64,BBBB"));
    auto written = journals.write(key_a, "t1", journal_with("/x/letter.pdf", Json::array({"p1", "p2"})));
    ::umask(mask);
    ASSERT_TRUE(written) << written.error();

    // Every folder made on the way, from data down to the slot, is for the owner alone, and the
    // record and each picture are read-write for the owner only.
    for (const auto& folder : {dir.path() / "data", dir.path() / "data" / "quiverly", root, root / key_a, root / key_a / "t1"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    for (const auto& file : {root / key_a / "t1" / "journal.json", root / key_a / "t1" / "p1.picture"})
        EXPECT_EQ(mode_of(file), 0600u) << file;

    // read returns the slot, the record as stored, and a map from each named picture id to its
    // stored text.
    auto read = journals.read(key_a, "t1");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["slot"], "t1");
    EXPECT_EQ((*read)["journal"]["path"], "/x/letter.pdf");
    EXPECT_EQ((*read)["pictures"], (Json{{"p1", "data:image/png;base64,AAAA"}, {"p2", "data:image/png;base64,BBBB"}}));

    // The next write names only p2: p1 is no longer needed and goes; p2 was not written again.
    ASSERT_TRUE(journals.write(key_a, "t1", journal_with("/x/letter.pdf", Json::array({"p2"}))));
    // write deletes pictures that the new record no longer names.
    EXPECT_FALSE(fs::exists(root / key_a / "t1" / "p1.picture"));
    EXPECT_EQ((*journals.read(key_a, "t1"))["pictures"], (Json{{"p2", "data:image/png;base64,BBBB"}}));

    // An unknown key or slot is not an error; it reads as null.
    EXPECT_EQ(*journals.read(key_b, "t1"), Json(nullptr));
    EXPECT_EQ(*journals.read(key_a, "t2"), Json(nullptr));
    ASSERT_TRUE(journals.remove(key_a, "t1"));
    EXPECT_FALSE(fs::exists(root / key_a)) << "the key's folder goes with its last journal";
    EXPECT_EQ(*journals.read(key_a, "t1"), Json(nullptr));
    EXPECT_TRUE(journals.remove(key_a, "t1")) << "removing what is gone is no failure";
}

// Two copies of one blank form (same bytes, two names) filled in two tabs: each tab's journal
// is its own, offered for its own path, and deleting one leaves the other.
TEST(Recovery, TabsOnFilesWithTheSameBytesKeepJournalsOfTheirOwn)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    recovery::Journals journals(root.string());
    // Builds one tab's record from its path, one item's text and its saved time, which decides
    // which journal is newest.
    auto journal = [](std::string path, std::string text, double saved, Json pictures = Json::array()) {
        Json j = journal_with(std::move(path), std::move(pictures));
        j["items"] = Json::array({Json{{"text", std::move(text)}}});
        j["saved"] = saved;
        return j;
    };
    // Both slots store a picture under the same id p1 with different data, so the result shows
    // whose pictures came back.
    ASSERT_TRUE(journals.put_picture(key_a, "alice", "p1", "data:alice"));
    ASSERT_TRUE(journals.put_picture(key_a, "bob", "p1", "data:bob"));
    ASSERT_TRUE(journals.write(key_a, "alice", journal("/f/form-alice.pdf", "Alice Example", 100, Json::array({"p1"}))));
    ASSERT_TRUE(journals.write(key_a, "bob", journal("/f/form-bob.pdf", "Bob Example", 200, Json::array({"p1"}))));

    // find yields null when nothing is offered. This helper renders a result as slot, item text
    // and p1 picture joined by colons, or as "(none)".
    auto offered = [&](std::optional<std::string> path, std::set<std::string, std::less<>> skip = {}) {
        auto found = journals.find(key_a, path, skip);
        EXPECT_TRUE(found) << found.error();
        if (!found || found->is_null())
            return std::string("(none)");
        return (*found)["slot"].get<std::string>() + ":" + (*found)["journal"]["items"][0]["text"].get<std::string>() + ":"
            + (*found)["pictures"]["p1"].get<std::string>();
    };
    // The matching path wins over the newer saved time of bob's journal, 200 against 100.
    EXPECT_EQ(offered("/f/form-alice.pdf"), "alice:Alice Example:data:alice") << "not the newer journal of the other copy";
    EXPECT_EQ(offered("/f/form-bob.pdf"), "bob:Bob Example:data:bob");
    // Another tab has alice's journal live: nothing else is offered for alice's path.
    EXPECT_EQ(offered("/f/form-alice.pdf", {"alice"}), "(none)");
    // Moved: none recorded for the new path, so the newest of the others is offered.
    EXPECT_EQ(offered("/g/moved.pdf"), "bob:Bob Example:data:bob");
    // With bob skipped, the only other journal, alice's, is offered for a path none recorded.
    EXPECT_EQ(offered("/g/moved.pdf", {"bob"}), "alice:Alice Example:data:alice");
    // With no path given and every slot skipped, nothing is left to offer.
    EXPECT_EQ(offered(std::nullopt, {"alice", "bob"}), "(none)");

    // Removing one slot keeps the key folder while another slot remains.
    ASSERT_TRUE(journals.remove(key_a, "bob"));
    EXPECT_EQ(offered("/f/form-alice.pdf"), "alice:Alice Example:data:alice") << "saving bob's copy leaves alice's journal";
    EXPECT_TRUE(fs::exists(root / key_a / "alice" / "p1.picture"));
    // list gives one entry per journal, with slot, path, name and saved time taken from its
    // record.
    Json list = journals.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["slot"], "alice");
    EXPECT_EQ(list[0]["path"], "/f/form-alice.pdf");
    EXPECT_EQ(list[0]["name"], "letter.pdf");
    EXPECT_EQ(list[0]["saved"], 100);
}

TEST(Recovery, AJournalOfTheOldLayoutIsStillOfferedAndRemoved)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    // In the old layout, journal.json and its pictures sit directly in the key folder, with no
    // slot folder.
    fs::create_directories(root / key_a);
    ::chmod(root.c_str(), 0700);
    ::chmod((root / key_a).c_str(), 0700);
    write_text(root / key_a / "journal.json", journal_with("/x/old.pdf", Json::array({"p1"})).dump());
    write_text(root / key_a / "p1.picture", "data:old");
    recovery::Journals journals(root.string());
    auto found = journals.find(key_a, std::string("/x/old.pdf"), {});
    ASSERT_TRUE(found && !found->is_null());
    // A journal in the old layout is reported with an empty slot, and remove takes that empty slot
    // to delete it.
    EXPECT_EQ((*found)["slot"], "");
    EXPECT_EQ((*found)["pictures"]["p1"], "data:old");
    ASSERT_TRUE(journals.remove(key_a, ""));
    // Removing it leaves no key folder behind.
    EXPECT_FALSE(fs::exists(root / key_a));
}

TEST(Recovery, AnExistingFolderOthersCouldReadIsTightened)
{
    TempDir dir;
    fs::path data = dir.path() / "quiverly";
    fs::create_directories(data / "localstorage");
    ::chmod(data.c_str(), 0755);
    // An existing folder open to others is accepted and narrowed to owner-only rather than
    // refused.
    ASSERT_TRUE(recovery::make_private_folder(data.string()));
    EXPECT_EQ(mode_of(data), 0700u);
    write_text(dir.path() / "file", "x");
    // A regular file at the name fails, and so does a relative path.
    EXPECT_FALSE(recovery::make_private_folder((dir.path() / "file").string()));
    EXPECT_FALSE(recovery::make_private_folder("relative/folder"));
}

TEST(Recovery, DataFolderFollowsXdgDataHomeThenHome)
{
    const char* old_data = std::getenv("XDG_DATA_HOME");
    // setenv may invalidate the pointer getenv returned, so the old value is copied before it
    // changes.
    std::string saved = old_data ? old_data : "";
    ::setenv("XDG_DATA_HOME", "/d", 1);
    // An absolute XDG_DATA_HOME gets the program's folder appended, and the journals' default root
    // is its recovery subfolder.
    EXPECT_EQ(recovery::data_folder(), "/d/quiverly");
    EXPECT_EQ(recovery::Journals::default_root(), "/d/quiverly/recovery");
    // A relative value is not a data folder by the XDG rules.
    ::setenv("XDG_DATA_HOME", "rel", 1);
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The HOME fallback is checked only when HOME is absolute in this environment.
    if (home.starts_with('/')) {
        EXPECT_EQ(recovery::data_folder(), home + "/.local/share/quiverly");
    }
    // The variable is restored, or unset if it was absent, so later tests see the environment as
    // it was.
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
    ASSERT_TRUE(journals.write(key_a, "t1", journal_with("/x/a.pdf")));
    fs::create_directories(root / key_b / "t1");
    // Truncated JSON is written by hand under a slot folder.
    write_text(root / key_b / "t1" / "journal.json", "{\"items\": [");
    EXPECT_FALSE(journals.read(key_b, "t1"));

    // A journal naming a picture that is missing can't be restored as it was.
    ASSERT_TRUE(journals.write(key_b, "t1", journal_with("/x/b.pdf", Json::array({"p9"}))));
    EXPECT_FALSE(journals.read(key_b, "t1"));

    std::string big(recovery::max_journal_size + 1, 'x');
    // A picture one byte over max_journal_size is refused on its own.
    EXPECT_FALSE(journals.put_picture(key_a, "t1", "p1", big));
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", std::string(recovery::max_journal_size - 10, 'x')));
    // A picture of max_journal_size - 10 bytes plus the record exceeds the bound, so this write
    // fails with a message naming 64 MB.
    auto too_big = journals.write(key_a, "t1", journal_with("/x/a.pdf", Json::array({"p1"})));
    ASSERT_FALSE(too_big);
    EXPECT_NE(too_big.error().find("64 MB"), std::string::npos);
    // The failed write leaves the record from the start of the test, with no pictures, readable as
    // it was.
    EXPECT_EQ((*journals.read(key_a, "t1"))["journal"]["pictures"], Json::array()) << "the journal before stays whole";

    // A key folder whose journal isn't JSON is left out of list rather than making it fail.
    fs::create_directories(root / std::string(64, 'c') / "t1");
    write_text(root / std::string(64, 'c') / "t1" / "journal.json", "not json");
    Json list = journals.list();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& entry : list) {
        EXPECT_TRUE(entry["live"].get<bool>()) << "written by this process";
        EXPECT_TRUE(entry["key"] == key_a || entry["key"] == key_b);
    }
    // A fresh Journals over the same root reports those journals as not live, so liveness follows
    // the object that wrote them.
    EXPECT_EQ(recovery::Journals(root.string()).list()[0]["live"], false) << "another process's journals are not live";
}

// The bound is on bytes as stored: the record's UTF-8 text (non-ASCII letters take two or
// three bytes each) and its pictures, together; a journal of exactly the bound is kept.
TEST(Recovery, TheBoundCountsTheRecordsUtf8BytesAndItsPicturesTogether)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    recovery::Journals journals(root.string());
    // Non-ASCII letters in the name and path make the stored record longer in bytes than in
    // characters.
    Json journal = journal_with("/x/Zoë – Łódź.pdf", Json::array({"p1"}));
    journal["name"] = "Zoë – Łódź.pdf";
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", "x"));
    ASSERT_TRUE(journals.write(key_a, "t1", journal));
    // The record's size on disk is measured after writing, so the bound can be hit exactly.
    const auto record = fs::file_size(root / key_a / "t1" / "journal.json");
    // A picture of max_journal_size minus the record's size brings the two to exactly the bound. A
    // 300-byte record, for example, leaves max_journal_size - 300 bytes for p1.
    const std::string exact(recovery::max_journal_size - record, 'x');
    // The last argument names the pictures counted with the new one, so replacing p1 counts only
    // its new size.
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", exact, {"p1"}));
    EXPECT_TRUE(journals.write(key_a, "t1", journal)) << "exactly the bound";
    // One more byte is still accepted by put_picture, but it puts the stored whole over the bound,
    // so write refuses.
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", exact + "x", {"p1"}));
    EXPECT_FALSE(journals.write(key_a, "t1", journal)) << "one byte over";
}

// Pictures arrive one by one before the record that names them: together they must fit the
// bound, or the host would hold far more than a journal may be.
TEST(Recovery, PicturesOfOneJournalTogetherOverTheBoundAreRefused)
{
    TempDir dir;
    recovery::Journals journals((dir.path() / "recovery").string());
    // Each picture is a third of the bound, rounded down, so three fit and a fourth passes it: 4 ×
    // floor(max/3) > max.
    const std::string third(recovery::max_journal_size / 3, 'x');
    const std::set<std::string, std::less<>> keep{"p1", "p2", "p3", "p4"};
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", third, keep));
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p2", third, keep));
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p3", third, keep));
    // A fourth third in the counted set is refused, and its file is not left behind.
    auto fourth = journals.put_picture(key_a, "t1", "p4", third, keep);
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error(), "the journal's pictures are larger than 64 MB");
    EXPECT_FALSE(fs::exists(dir.path() / "recovery" / key_a / "t1" / "p4.picture"));
    // Replacing a picture counts the new one only; pictures of another journal don't count.
    EXPECT_TRUE(journals.put_picture(key_a, "t1", "p3", third, keep));
    // With only p4 in the counted set, the three stored pictures are left out of the sum.
    EXPECT_TRUE(journals.put_picture(key_a, "t1", "p4", third, {"p4"}));
}

using quiverly::test_support::as_nobody;

// A recovery folder or key folder made by another user, or a link planted where one should
// be: the journal is refused with a message, and nothing it points at is followed or changed.
TEST(Recovery, FoldersOfAnotherUserAndPlantedLinksAreRefused)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_text(elsewhere / "journal.json", "the user's own file");
    write_text(elsewhere / "keep.txt", "the user's own file");
    // Holds while the link targets keep their text and keep.txt still exists; it is checked after
    // each refusal below.
    auto untouched = [&] {
        std::ifstream in(elsewhere / "journal.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text == "the user's own file" && fs::exists(elsewhere / "keep.txt");
    };
    recovery::Journals journals(root.string());

    // The recovery folder is a link.
    fs::create_symlink(elsewhere, root);
    // With the root itself a link, write refuses with a message naming the root, and find fails
    // too.
    auto written = journals.write(key_a, "t1", journal_with("/x/a.pdf"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), root.string() + ": a link stands where a folder of crash journals should be, so no journal is kept there");
    EXPECT_FALSE(journals.find(key_a, std::nullopt, {}));
    fs::remove(root);

    // A key folder is a link; then a slot folder is.
    fs::create_directories(root);
    // With a link at the key folder, both write and the removal of the old-layout slot are
    // refused.
    fs::create_symlink(elsewhere, root / key_a);
    EXPECT_FALSE(journals.write(key_a, "t1", journal_with("/x/a.pdf")));
    EXPECT_FALSE(journals.remove(key_a, ""));
    fs::remove(root / key_a);
    fs::create_directories(root / key_a);
    // With a link at the slot folder, both the record and picture writes are refused.
    fs::create_symlink(elsewhere, root / key_a / "t1");
    EXPECT_FALSE(journals.write(key_a, "t1", journal_with("/x/a.pdf")));
    EXPECT_FALSE(journals.put_picture(key_a, "t1", "p1", "data:"));
    EXPECT_TRUE(untouched());
    fs::remove(root / key_a / "t1");

    // Links planted under a journal's own file names are replaced or removed, never followed.
    ASSERT_TRUE(journals.write(key_a, "t1", journal_with("/x/a.pdf")));
    // A real journal is written first, so the key and slot folders exist as ordinary folders
    // before the file names are swapped for links.
    fs::remove(root / key_a / "t1" / "journal.json");
    fs::create_symlink(elsewhere / "journal.json", root / key_a / "t1" / "journal.json");
    fs::create_symlink(elsewhere / "keep.txt", root / key_a / "t1" / "p1.picture");
    // read refuses a link standing where journal.json should be.
    EXPECT_FALSE(journals.read(key_a, "t1")) << "a link is not read as the journal";
    // put_picture and write replace the links at p1.picture and journal.json with files of their
    // own, and the targets stay as they were.
    ASSERT_TRUE(journals.put_picture(key_a, "t1", "p1", "data:new"));
    ASSERT_TRUE(journals.write(key_a, "t1", journal_with("/x/a.pdf", Json::array({"p1"}))));
    EXPECT_TRUE(untouched());
    // p2 and p3 are links that no record names, one to a file and one to a folder, and remove
    // deletes them as names.
    fs::create_symlink(elsewhere / "keep.txt", root / key_a / "t1" / "p2.picture");
    fs::create_symlink(elsewhere, root / key_a / "t1" / "p3.picture");
    ASSERT_TRUE(journals.remove(key_a, "t1"));
    EXPECT_TRUE(untouched());
    EXPECT_FALSE(fs::exists(root / key_a)) << "the journal's own names went, links included";

    // A key folder made by another user: refused, and nothing is written into it.
    fs::path foreign = root / key_b;
    // Only root can give a folder to another owner, so the foreign-folder case runs in full as
    // root; otherwise a folder owned by root plays that part.
    if (::geteuid() == 0) {
        fs::create_directories(foreign);
        // The folder goes to another uid and is then opened to everyone, so the refusal rests on
        // ownership alone.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ::chmod(foreign.c_str(), 0777);
        auto refused = journals.write(key_b, "t1", journal_with("/x/b.pdf"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), foreign.string() + ": this folder of crash journals belongs to another user, so no journal is kept there");
        EXPECT_FALSE(journals.put_picture(key_b, "t1", "p1", "data:"));
        EXPECT_TRUE(fs::is_empty(foreign));
        EXPECT_EQ(mode_of(foreign), 0777u) << "another user's folder is theirs to keep";
        // The same seen by an ordinary user: a recovery folder root made for them is refused.
        ::chmod(dir.path().c_str(), 0755);
        // mkdtemp made dir owner-only, so it was widened to 0755 just above so the other user can
        // reach theirs.
        fs::path theirs = dir.path() / "theirs";
        fs::create_directories(theirs);
        ::chmod(theirs.c_str(), 0777);
        // The lambda's string, the refusal message or "written", is what is compared. theirs was
        // made by root and opened to everyone.
        EXPECT_EQ(as_nobody([&] {
            auto result = recovery::Journals(theirs.string()).write(key_a, "t1", journal_with("/x/a.pdf"));
            return result ? std::string("written") : result.error();
        }),
            theirs.string() + ": this folder of crash journals belongs to another user, so no journal is kept there");
        EXPECT_TRUE(fs::is_empty(theirs));
    } else {
        // As an ordinary user: a folder of root's stands in for another user's.
        auto refused = recovery::Journals("/tmp").write(key_b, "t1", journal_with("/x/b.pdf"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "/tmp: this folder of crash journals belongs to another user, so no journal is kept there");
    }
}

TEST(Recovery, OldJournalsAgeOutUnlessTheirFileStillHoldsTheirContent)
{
    TempDir dir;
    fs::path root = dir.path() / "recovery";
    write_text(dir.path() / "still-here.pdf", "x");
    write_text(dir.path() / "rewritten.pdf", "other content now");
    auto here_key = recovery::file_key((dir.path() / "still-here.pdf").string());
    ASSERT_TRUE(here_key);
    recovery::Journals journals(root.string());
    // These keys are sixty-four digits that match no file's content, while here_old is the real
    // key of still-here.pdf.
    const std::string gone_old(64, '1'), gone_recent(64, '3'), no_path_old(64, '4'), rewritten_old(64, '5');
    const std::string& here_old = *here_key;
    ASSERT_TRUE(journals.write(gone_old, "t1", journal_with((dir.path() / "gone.pdf").string())));
    ASSERT_TRUE(journals.write(here_old, "t1", journal_with((dir.path() / "still-here.pdf").string())));
    ASSERT_TRUE(journals.write(gone_recent, "t1", journal_with((dir.path() / "gone.pdf").string())));
    ASSERT_TRUE(journals.write(no_path_old, "t1", journal_with("")));
    ASSERT_TRUE(journals.write(rewritten_old, "t1", journal_with((dir.path() / "rewritten.pdf").string())));
    // A folder that is not a key, to show that age_out leaves it alone.
    fs::create_directories(root / "not-a-journal");

    auto now = std::chrono::system_clock::now();
    // Moves four journals thirty-one days back on the file clock, past the thirty-day mark.
    // gone_recent keeps its fresh time.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
    for (const auto& key : {gone_old, here_old, no_path_old, rewritten_old})
        fs::last_write_time(root / key / "t1" / "journal.json", old);

    // Three journals are removed: the old one whose file is gone, the old one with no path, and
    // the old one whose file's key no longer matches. The return value counts them.
    EXPECT_EQ(journals.age_out(now), 3);
    EXPECT_FALSE(fs::exists(root / gone_old));
    EXPECT_FALSE(fs::exists(root / no_path_old));
    EXPECT_FALSE(fs::exists(root / rewritten_old)) << "its path holds another document now";
    EXPECT_TRUE(fs::exists(root / here_old)) << "its file is still on the machine, unchanged";
    EXPECT_TRUE(fs::exists(root / gone_recent)) << "not 30 days old yet";
    EXPECT_TRUE(fs::exists(root / "not-a-journal")) << "only journals are touched";
}
