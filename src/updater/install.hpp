// Installing a verified package: its kind, where it is written, and the installer's
// command line. The launch itself is per platform (install_linux.cpp, install_windows.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update.hpp"

namespace quiverly::updater {

inline constexpr std::string_view invalid_binary_format = "invalid updater binary format";

enum class PackageKind { Unknown, Zip, Nsis, Msi, Elf };

// By the first bytes: "PK" 3 4 / 5 6 / 7 8 (or "PK00PK" 3 4), "MZ", the MSI compound-file
// signature, or "\x7fELF".
PackageKind sniff_package(std::span<const std::uint8_t> bytes);

struct CommandLine {
    std::string program;
    std::vector<std::string> args;
};

// The NSIS installer's command line; `program_args` are the running program's own
// arguments without its path, passed on (quoted) only with relaunch.
CommandLine nsis_command(std::string_view installer, const AvailableUpdate& update, const std::vector<std::string>& program_args);

// msiexec's command line; `system_root` is SYSTEMROOT (none when missing or not Unicode).
CommandLine msi_command(std::string_view installer, const AvailableUpdate& update, const std::vector<std::string>& program_args,
    const std::optional<std::string>& system_root);

// Quoted by the Windows command-line rules when empty or holding a space, a tab or "/".
std::string quote_windows_argument(std::string_view arg);

// The arguments as one parameter string, joined by single spaces.
std::string join_arguments(const std::vector<std::string>& args);

// "<product>-<version>-installer.exe" or ".msi".
std::string installer_file_name(std::string_view version, PackageKind kind);

// Whether this program can install an update where it is, asked before a package is
// downloaded: on Linux the new executable is written beside the running one, so its folder
// must take new files; a system-wide install run by an ordinary user can't. The error is the
// text to show.
std::expected<void, std::string> check_installable();

// "Quiverly can't update itself: <folder> isn't writable. Update it the way it was installed."
std::string unwritable_folder_text(std::string_view folder);

// The reason ShellExecuteW gave by its return value (32 or less is a failure), with the
// system's text for GetLastError when that has one: the error code alone is often 0 then.
std::string shell_execute_failure(long code, std::optional<std::string> system_text);

// Writes and starts the installer (Windows) or puts the new executable in place of the
// running one (Linux). On Windows success does not return; on Linux it returns, and the
// caller ends the program (the new one then starts when `update.relaunch` is set).
std::expected<void, std::string> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
    const std::vector<std::string>& program_args);

}  // namespace quiverly::updater
