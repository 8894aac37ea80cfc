#include "lib/app.hpp"

#include <vector>

#include "lib/commands.hpp"

// The page's files, compiled in by the build (glib-compile-resources --manual-register).
extern "C" void quiverly_page_register_resource(void);

namespace quiverly {

int run_app(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    quiverly_page_register_resource();
    auto shell = shell::create_shell(app_config(args));
    shell::Shell& s = *shell;

    // Registered first, so a later launch is caught before it makes a window of its own.
    s.on_second_instance([&s](std::vector<std::string> later_args, std::string cwd) { on_second_instance(s, later_args, cwd); });
    s.on_run_event([&s, first_args = args](shell::RunEvent event) {
        if (event == shell::RunEvent::Ready)
            report_unusable_startup_file(s, first_args);
        on_run_event(s, event);
    });

    Commands commands(args);
    s.set_command_handler([&commands](shell::Request&& request, shell::ReplyFn reply) { return commands.handle(std::move(request), reply); });
    s.set_setup_hook([]() -> std::expected<void, std::string> { return {}; });

    return s.run(std::move(args));
}

}  // namespace quiverly
