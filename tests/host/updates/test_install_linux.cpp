// The Linux installation: the new executable takes the old one's place, and the relaunch
// waits for the old program to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../ordinary_user.hpp"
#include "signing.hpp"
#include "updater/install.hpp"
#include "updater/install_linux.hpp"

using namespace quiverly::updater;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path)
{
    std::string text = quiverly::test::read_text(path);
    return {text.begin(), text.end()};
}

}  // namespace

TEST(LinuxInstall, ReplacesTheExecutableWhole)
{
    std::string dir = quiverly::test::make_temp_dir();
    std::string app = dir + "/quiverly";
    fs::copy_file("/bin/false", app);
    auto replacement = file_bytes("/bin/true");
    ASSERT_TRUE(linux_install::replace_executable(app, replacement));
    EXPECT_EQ(file_bytes(app), replacement);
    struct stat st{};
    ASSERT_EQ(stat(app.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(quiverly::test::run({app}), 0);  // it is the new program that runs
    // Nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(LinuxInstall, TheNewExecutableKeepsTheOldOnesPermissions)
{
    std::string dir = quiverly::test::make_temp_dir();
    std::string app = dir + "/quiverly";
    auto replacement = file_bytes("/bin/true");
    for (mode_t mode : {0700u, 0750u, 0755u, 0711u}) {
        fs::remove(app);
        fs::copy_file("/bin/false", app);
        ASSERT_EQ(chmod(app.c_str(), mode), 0);
        ASSERT_TRUE(linux_install::replace_executable(app, replacement));
        struct stat st{};
        ASSERT_EQ(stat(app.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
    fs::remove_all(dir);
}

TEST(LinuxInstall, FailuresLeaveNothingBehind)
{
    std::string dir = quiverly::test::make_temp_dir();
    auto bytes = file_bytes("/bin/true");
    auto missing = linux_install::replace_executable(dir + "/no such folder/quiverly", bytes);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no such folder"), std::string::npos) << missing.error();

    // A target that can't be replaced (a folder with something in it): the new copy goes.
    fs::create_directories(dir + "/quiverly/keep");
    auto blocked = linux_install::replace_executable(dir + "/quiverly", bytes);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("(os error"), std::string::npos) << blocked.error();
    EXPECT_TRUE(fs::is_directory(dir + "/quiverly/keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(LinuxInstall, RelaunchWaitsUntilTheOldProgramHasEnded)
{
    std::string dir = quiverly::test::make_temp_dir();
    std::string marker = dir + "/started with my arguments";
    auto wait_for = [](const std::string& path) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(path);
    };
    auto waiter = linux_install::relaunch_after_exit("/usr/bin/touch", {marker});
    ASSERT_TRUE(waiter) << waiter.error();
    // A second relaunch, started after it and let go at once, has started its program: the
    // first one has had at least as long, and must still be waiting for this process.
    std::string control = dir + "/control";
    auto released = linux_install::relaunch_after_exit("/usr/bin/touch", {control});
    ASSERT_TRUE(released) << released.error();
    close(*released);
    ASSERT_TRUE(wait_for(control));
    EXPECT_FALSE(fs::exists(marker));
    close(*waiter);  // as this process's end would
    EXPECT_TRUE(wait_for(marker));
    fs::remove_all(dir);
}

TEST(LinuxInstall, RefusesAnythingButAnExecutable)
{
    AvailableUpdate update;
    update.version = "0.3.0";
    for (std::string package : {std::string("MZ\x90\x00", 4), std::string("PK\x03\x04", 4), std::string("#!/bin/sh\n"), std::string()}) {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
        auto result = install_package(update, bytes, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "invalid updater binary format");
    }
}

namespace {

using quiverly::test_support::as_nobody;

}  // namespace

// The check tests what the install will do, as an ordinary user: in a shared folder with the
// sticky bit (as /tmp), an executable of another user can't be renamed over even though the
// folder is writable to all.
TEST(LinuxInstall, TheInstallCheckTestsWhatTheInstallDoes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another owner for an ordinary user";
    std::string pattern = (fs::temp_directory_path() / "quiverly-check-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    ::chmod(dir.c_str(), 0755);
    fs::path sticky = dir / "shared";
    fs::path closed = dir / "closed";
    fs::create_directories(sticky);
    fs::create_directories(closed);
    ::chmod(sticky.c_str(), 01777);
    ::chmod(closed.c_str(), 0755);
    for (const auto& exe : {sticky / "theirs", sticky / "mine", closed / "mine"}) {
        std::ofstream(exe) << "#!/bin/sh\n";
        ::chmod(exe.c_str(), 0755);
    }
    ASSERT_EQ(::chown((sticky / "mine").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((closed / "mine").c_str(), 65534, 65534), 0);
    auto check = [](const fs::path& exe) {
        return as_nobody([exe] {
            auto checked = linux_install::check_installable_at(exe.string());
            return checked ? std::string("installable") : checked.error();
        });
    };
    EXPECT_EQ(check(sticky / "theirs"), unwritable_folder_text(sticky.string()));
    EXPECT_EQ(check(sticky / "mine"), "installable");
    EXPECT_EQ(check(closed / "mine"), unwritable_folder_text(closed.string()));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(sticky))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"mine", "theirs"})) << "the probe goes again";
    fs::remove_all(dir);
}
