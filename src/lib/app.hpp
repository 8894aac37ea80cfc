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

// The first launch's document can't be given to the page when its name isn't UTF-8: say so
// (startup_file then answers none).
void report_unusable_startup_file(shell::Shell& shell, std::span<const std::string> args);

// Every run-loop event passes here. `on_exit` is the update manager's exit hook: it installs
// a downloaded update quietly as the program closes.
void on_run_event(shell::Shell& shell, shell::RunEvent event, const std::function<void()>& on_exit);

// The process entry: builds the app and runs it; returns the exit code.
int run_app(int argc, char** argv);

}  // namespace quiverly
