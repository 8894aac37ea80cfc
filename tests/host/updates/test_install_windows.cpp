// Windows: what is refused before any installer is written or started. A real installer is
// never launched here (it would end this program).
#include <gtest/gtest.h>

#include "updater/install.hpp"

using namespace quiverly::updater;

TEST(WindowsInstall, RefusesWhatIsNoInstaller)
{
    AvailableUpdate update;
    update.version = "0.3.0";
    auto install = [&](const std::string& package) {
        return install_package(update, std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()), {});
    };
    const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::pair<std::string, const char*> cases[] = {
        {std::string("\x7f" "ELF\x02", 5), "invalid updater binary format"},
        {"#!/bin/sh\n", "invalid updater binary format"},
        {"", "invalid updater binary format"},
        {empty_zip, "binary for the current target not found in the archive"},
        {std::string("PK\x03\x04", 4), "the update archive is not a valid ZIP file"},
    };
    for (const auto& [package, message] : cases) {
        auto result = install(package);
        ASSERT_FALSE(result) << message;
        EXPECT_EQ(result.error(), message);
    }
}
