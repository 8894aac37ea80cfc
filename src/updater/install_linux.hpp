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

// Starts `path` with `args` (after the program path) once this process has ended: a
// child waits for the end of a pipe whose writing end only this process holds, so the new
// program cannot hand itself over to the old one still running. Returns that writing end;
// closing it starts the program at once.
std::expected<int, std::string> relaunch_after_exit(const std::string& path, const std::vector<std::string>& args);

}  // namespace quiverly::updater::linux_install
