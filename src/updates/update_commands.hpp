// The three update rows of the command table, and the manager's ties to this program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "updates/updates.hpp"

namespace quiverly::updates {

// Runs `work` on the main thread; callable from any thread.
using PostFn = std::function<void(std::function<void()> work)>;

// `update_status`, `check_for_updates` (answered on the main thread when its pass ends)
// and `restart_to_update` (after a successful installation `end_program` ends the run);
// Unknown for any other name.
shell::Dispatch handle_update_command(Updates& updates, const shell::Request& request, const shell::ReplyFn& reply, const PostFn& post,
    const std::function<void()>& end_program);

// The manager's view of this program: its version, the compiled-in updater settings,
// `update-status` through `publish`, and the installation with the program's arguments.
UpdateApp program_update_app(std::string version, std::function<void(const UpdateStatus&)> publish, std::vector<std::string> program_args);

}  // namespace quiverly::updates
