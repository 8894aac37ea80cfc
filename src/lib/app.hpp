// Start-up and host wiring.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace quiverly {

inline constexpr std::string_view product_name = "Quiverly";
inline constexpr std::string_view product_version = "0.2.0";
inline constexpr std::string_view application_id = "com.tessary.Quiverly";

// The program's fixed settings. `--automation` (WebDriver) and `--instance=NAME` (a
// separate single-instance group, for tests) are read from the command line.
shell::Config app_config(std::span<const std::string> args);

// A later launch handed over its command line: open its first PDF (a relative path taken
// from the later launch's folder, `cwd`), bring the window up.
void on_second_instance(shell::Shell& shell, std::span<const std::string> args, std::string_view cwd);

enum class PathRules { Posix, Windows };
#ifdef _WIN32
inline constexpr PathRules native_path_rules = PathRules::Windows;
#else
inline constexpr PathRules native_path_rules = PathRules::Posix;
#endif

// A later launch's argument as a path of its own: an absolute path as it stands (by the
// given platform's rules: "/x" on POSIX; "C:\x", "\\server\share\x", "\\?\C:\x" on
// Windows), a relative one joined to the launch's folder.
std::string later_launch_path(std::string_view cwd, std::string_view argument, PathRules rules = native_path_rules);

// The first launch's document can't be given to the page when its name isn't UTF-8: say so
// (startup_file then answers none).
void report_unusable_startup_file(shell::Shell& shell, std::span<const std::string> args);

// Every run-loop event passes here. `on_exit` is the update manager's exit hook: it installs
// a downloaded update quietly as the program closes.
void on_run_event(shell::Shell& shell, shell::RunEvent event, const std::function<void()>& on_exit);

// The process entry: builds the app and runs it; returns the exit code.
int run_app(int argc, char** argv);

}  // namespace quiverly
