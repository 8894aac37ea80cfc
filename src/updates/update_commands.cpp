/*
 * Routes the shell's three update commands to the Updates manager and answers each through
 * `reply`.
 */
#include "updates/update_commands.hpp"

#include "updater/install.hpp"

namespace quiverly::updates {

shell::Dispatch handle_update_command(Updates& updates, const shell::Request& request, const shell::ReplyFn& reply, const PostFn& post,
    const std::function<void()>& end_program)
{
    if (request.command == "update_status") {
        reply(shell::JsonReply{updates.update_status().to_json()});
    } else if (request.command == "check_for_updates") {
        // The check runs on a worker thread, and its final status is posted back so the reply is
        // sent on the main thread.
        updates.check_for_updates([post, reply](UpdateStatus status) { post([reply, status] { reply(shell::JsonReply{status.to_json()}); }); });
    } else if (request.command == "restart_to_update") {
        bool installed = updates.install_pending(true);
        // The reply goes out before end_program, so the caller receives the result before the run
        // ends.
        reply(shell::JsonReply{installed});
        if (installed)
            end_program();
    } else {
        return shell::Dispatch::Unknown;
    }
    return shell::Dispatch::Handled;
}

}  // namespace quiverly::updates
