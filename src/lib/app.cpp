#include "lib/app.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <gio/gio.h>

#include "lib/commands.hpp"
#include "documents/recovery.hpp"
#include "updates/update_commands.hpp"

// The page's files, compiled in by the build (glib-compile-resources --manual-register).
extern "C" void quiverly_page_register_resource(void);

namespace quiverly {

namespace {

// Hands work to the main loop: GLib's idle sources may be added from any thread, and
// those of one priority run in the order they were added.
void post_to_main(std::function<void()> work)
{
    auto boxed = std::make_unique<std::function<void()>>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                // Nothing may cross into GLib's C code.
            }
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// After an update installed for a restart: the run ends, and the new program starts once
// this process is gone.
void end_run() { g_application_quit(g_application_get_default()); }

}  // namespace

int run_app(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // The web view keeps the signature library (and the crash journals live) under the data
    // folder, writing with the process's umask: the folder itself keeps other users out, so
    // it is made ours alone before the web view starts.
    if (std::string data = recovery::data_folder(); !data.empty()) {
        if (auto made = recovery::make_private_folder(data); !made)
            std::fprintf(stderr, "Quiverly: can't make the data folder private: %s\n", made.error().c_str());
    }
    quiverly_page_register_resource();
    auto shell = shell::create_shell(app_config(args));
    shell::Shell& s = *shell;

    // Registered first, so a later launch is caught before it makes a window of its own.
    s.on_second_instance([&s](std::vector<std::string> later_args, std::string cwd) { on_second_instance(s, later_args, cwd); });
    // Made after the shell, so its threads have ended before the shell goes.
    updates::Updates updates;
    Commands commands(args);
    s.on_run_event([&s, &updates, &commands, first_args = args](shell::RunEvent event) {
        if (event == shell::RunEvent::Ready)
            report_unusable_startup_file(s, first_args);
        if (event == shell::RunEvent::PageUnloaded)
            commands.page_unloaded();
        on_run_event(s, event, [&updates] { updates.install_pending(false); });
    });
    s.set_body_rules(&Commands::body_rules);
    s.set_command_handler([&commands, &updates](shell::Request&& request, shell::ReplyFn reply) {
        if (updates::handle_update_command(updates, request, reply, post_to_main, end_run) == shell::Dispatch::Handled)
            return shell::Dispatch::Handled;
        return commands.handle(std::move(request), reply);
    });
    std::vector<std::string> program_args(args.begin() + 1, args.end());
    s.set_setup_hook([&s, &updates, program_args]() -> std::expected<void, std::string> {
        auto publish = [&s](const updates::UpdateStatus& status) {
            post_to_main([&s, payload = status.to_json()] { s.emit("update-status", payload); });
        };
        updates.init_updates(updates::program_update_app(std::string(product_version), publish, program_args), !updates::automatic_updates_disabled());
        return {};
    });

    return s.run(std::move(args));
}

}  // namespace quiverly
