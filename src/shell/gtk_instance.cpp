// Single instance: the first launch runs the app; a later one hands its command line over.
#include "shell/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace quiverly::shell::gtk {

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "Quiverly: %s\n", message.c_str());
    std::exit(1);
}

std::string GtkShell::application_id(const Config& config)
{
    if (config.instance.empty())
        return config.app_id;
    // D-Bus name elements: letters, digits and "_", not starting with a digit.
    std::string suffix = "i";
    for (char c : config.instance)
        suffix.push_back(g_ascii_isalnum(c) ? c : '_');
    return fmt::format("{}.{}", config.app_id, suffix);
}

int GtkShell::run(std::vector<std::string> args)
{
    set_main_thread();
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    // Under automation every run is its own instance, so a test never hands over to a stray
    // app, unless the test asks for a named group to check hand-over itself.
    if (m_config.automation && m_config.instance.empty())
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    std::string id = application_id(m_config);
    m_app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(id.c_str(), flags));
    g_set_application_name(m_config.product_name.c_str());
    gtk_window_set_default_icon_name(m_config.app_id.c_str());

    g_signal_connect_swapped(m_app.get(), "startup", G_CALLBACK(+[](GtkShell* self) { guarded("starting up", [&] { self->startup(); }); }), this);
    g_signal_connect_swapped(m_app.get(), "command-line", G_CALLBACK(+[](GtkShell* self, GApplicationCommandLine* command_line) {
        return guarded("taking a command line", 0, [&] { return self->command_line(command_line); });
    }),
        this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_app.get()), nullptr, &error)) {
        std::string detail = error ? error->message : "unknown error";
        g_clear_error(&error);
        fatal(fmt::format("error while building the application: {}", detail));
    }
    // Only valid while registered: once g_application_run() returns, GLib answers FALSE
    // (with a critical warning), which would make a later launch look like the app exiting.
    const bool remote = g_application_get_is_remote(G_APPLICATION(m_app.get()));

    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(args.size()), argv.data());
    for (const auto& open : m_streams)
        if (auto stream = open.lock())
            stream->fail("Quiverly closed before the whole file arrived");
    // Page calls still open are cancelled first: their replies must not reach WebKit while
    // the exit hook runs, nor from another thread.
    g_cancellable_cancel(m_cancellable.get());
    // A later launch only handed its command line over: nothing of this app ran here.
    if (!remote && m_run_event)
        m_run_event(RunEvent::Exit);
    return status;
}

int GtkShell::command_line(GApplicationCommandLine* command_line)
{
    if (!g_application_command_line_get_is_remote(command_line) && !m_launched) {
        m_launched = true;
        first_launch();
        return 0;
    }
    // A later launch: hand its command line to the app, answer 0 so it exits at once.
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (m_second_instance)
        m_second_instance(std::move(args), cwd ? cwd : "");
    return 0;
}

void GtkShell::first_launch()
{
    if (m_config.automation) {
        // WebDriver asks for the view; keep the app alive until it does.
        m_holding = true;
        g_application_hold(G_APPLICATION(m_app.get()));
    } else {
        create_window(create_view(false));
        load_page();
    }
    if (m_run_event)
        m_run_event(RunEvent::Ready);
    if (m_setup) {
        if (auto done = m_setup(); !done)
            fatal(fmt::format("Failed to setup app: {}", done.error()));
    }
}

bool GtkShell::present_window(std::string_view label)
{
    if (label != m_config.window.label || m_window == nullptr)
        return false;
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present_with_time(GTK_WINDOW(m_window), GDK_CURRENT_TIME);
    return true;
}

}  // namespace quiverly::shell::gtk
