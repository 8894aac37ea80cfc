// The Linux installation: the package is the program's own executable.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quiverly::updater::linux_install {

// The running program's executable, resolved.
std::expected<std::string, std::string> running_executable();

// Writes `bytes` beside `path`, makes the copy executable and renames it over `path`, so
// the old program stays whole until the new one is complete.
std::expected<void, std::string> replace_executable(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether this user could put a new executable in the place of `executable`, tested as the
// install does it: a file of our own is made and removed in its folder (mode bits and access
// checks can't tell a read-only or immutable folder), and in a folder with the sticky bit the
// executable must be ours (or the folder ours), since only then may it be renamed over.
// Fails with the sentence the update status shows.
std::expected<void, std::string> check_installable_at(const std::string& executable);

// Starts `path` with `args` (after the program path) once this process has ended: a
// child waits for the end of a pipe whose writing end only this process holds, so the new
// program cannot hand itself over to the old one still running. Returns that writing end;
// closing it starts the program at once.
std::expected<int, std::string> relaunch_after_exit(const std::string& path, const std::vector<std::string>& args);

}  // namespace quiverly::updater::linux_install
