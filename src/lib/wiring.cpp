/*
 * Builds the shell's configuration from the command line and reacts to launch events. When a later
 * launch hands over its command line, the argument pdf_argument picks out is resolved against that
 * launch's folder, then sent to the page as an "open-file" event or shown as an error, and the
 * main window is brought forward either way. At startup, an unusable file argument is reported the
 * same way, and the Exit run event calls the given hook.
 */
#include "lib/app.hpp"
#include "lib/arguments.hpp"

#include <fmt/format.h>

#include "fonts/fonts.hpp"

namespace quiverly {

shell::Config app_config(std::span<const std::string> args)
{
    shell::Config config;
    config.app_id = std::string(application_id);
    config.product_name = std::string(product_name);
    config.version = std::string(product_version);
    config.window = {.label = "main", .title = "Quiverly", .width = 1320, .height = 880, .min_width = 900, .min_height = 600};
    // Index 0, the program's own name, is skipped, and unknown arguments are ignored.
    // "--instance=" is 11 characters, so an empty value leaves the instance unset, while
    // "--instance=a" gives "a".
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--automation")
            config.automation = true;
        else if (arg.starts_with("--instance=") && arg.size() > 11)
            config.instance = arg.substr(11);
    }
    return config;
}

void on_second_instance(shell::Shell& shell, std::span<const std::string> args, std::string_view cwd)
{
    if (auto argument = pdf_argument(args)) {
        // A relative path names a file in the later launch's folder, not in this one's.
        std::string path = later_launch_path(cwd, *argument);
        if (auto usable = shell::page_path(path))
            shell.emit("open-file", shell::Json(*usable));
        else
            shell.show_error(usable.error());
    }
    shell.present_window("main");
}

std::string later_launch_path(std::string_view cwd, std::string_view argument, PathRules rules)
{
    if (cwd.empty())
        return std::string(argument);
    // Under Windows rules the argument goes to join_windows_path unchanged, whether or not it is
    // absolute.
    if (rules == PathRules::Windows)
        return fonts::join_windows_path(cwd, argument);
    if (argument.starts_with('/'))
        return std::string(argument);
    // Example: cwd "/home/u" and "a.pdf" give "/home/u/a.pdf", and cwd "/" gives "/a.pdf", with no
    // doubled slash.
    return fmt::format("{}{}{}", cwd, cwd.ends_with('/') ? "" : "/", argument);
}

void report_unusable_startup_file(shell::Shell& shell, std::span<const std::string> args)
{
    if (auto argument = pdf_argument(args)) {
        // Only a failure is acted on here; a usable path gets no action.
        if (auto usable = shell::page_path(*argument); !usable)
            shell.show_error(usable.error());
    }
}

void on_run_event(shell::Shell&, shell::RunEvent event, const std::function<void()>& on_exit)
{
    if (event == shell::RunEvent::Exit && on_exit)
        on_exit();
}

}  // namespace quiverly
