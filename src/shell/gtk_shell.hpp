// The GTK and WebKitGTK shell, shared by its files, one per role:
//   gtk_shell.cpp     the shell object and the app's one web context
//   gtk_instance.cpp  single instance: registering, the first launch and later launches
//   gtk_window.cpp    the window and its view, the close veto
//   gtk_scheme.cpp    the app:// scheme: the page's files and the command channel
//   gtk_dialogs.cpp   open and save dialogs, reveal in folder, web links
//   gtk_events.cpp    events to the page
// These files are the only code that sees GTK or WebKit. Callbacks here translate and
// forward; decisions live above.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/close_veto.hpp"
#include "shell/crash_guard.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/shell.hpp"

namespace quiverly::shell::gtk {

inline constexpr std::string_view scheme = "app";
inline constexpr std::string_view page_url = "app://localhost/index.html";
inline constexpr std::string_view command_prefix = "/__cmd/";
inline constexpr std::string_view shell_prefix = "/__shell/";
// How often a pending close request checks that the page still runs (CloseVeto decides).
inline constexpr guint close_watch_interval_ms = 1000;
// When the page keeps crashing and is not loaded again.
inline constexpr const char* gave_up_text = "Quiverly's page stopped working several times in a short time, so it isn't reloaded again. "
                                            "Documents that were open were closed, and changes that weren't saved are lost. "
                                            "Close Quiverly and start it again.";
// The native question when the page hangs while the user closes the window.
inline constexpr const char* not_responding_title = "Not Responding";
inline constexpr const char* not_responding_text = "Quiverly isn't responding. Close anyway? Unsaved changes will be lost.";
inline constexpr gsize body_chunk = 1 << 20;
// Events that wait for the page to listen; past this many the oldest are dropped.
inline constexpr std::size_t max_held_events = 256;
// The title of the shell's own error messages; not the main window's, so they can be told apart.
inline constexpr const char* error_title = "Quiverly Error";

// Runs at document start in every page load (gtk_events.cpp).
extern const char* const bootstrap_script;

// JSON for a script or a reply: ASCII only (gtk_events.cpp).
std::string to_js(const Json& value);

// Ends the process with a message on standard error (gtk_instance.cpp).
[[noreturn]] void fatal(const std::string& message);

// The path part of an app://localhost/… address, or nothing for any other address (gtk_scheme.cpp).
std::optional<std::string> app_path(std::string_view uri);

// Runs `body` for a callback from GTK, GLib or WebKit, whose C code a C++ exception must
// never cross: a failure is written to standard error and the callback goes on as if
// `body` had returned `fallback`.
template<typename R, typename F>
R guarded(const char* what, R fallback, F&& body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quiverly: %s failed: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "Quiverly: %s failed\n", what);
    }
    return fallback;
}

template<typename F>
void guarded(const char* what, F&& body) noexcept
{
    guarded(what, 0, [&] {
        std::forward<F>(body)();
        return 0;
    });
}

// Marks the calling thread as the main one, which runs the loop (gtk_scheme.cpp).
void set_main_thread();

// Runs `task` on the main thread's loop, after what is queued there already; tasks posted
// from one thread run in the order they were posted. Callable from any thread.
void post_to_main(std::function<void()> task);

class GtkShell;

// One page call in flight: the request, its body as it arrives, and where it goes.
struct PendingCall {
    GtkShell* shell;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body_stream;
    GObjectPtr<GCancellable> cancellable;
    Bytes body;
    // A command's raw body, handed on as it arrives instead of gathered in `body`.
    std::shared_ptr<BodyStream> stream;
    // A body that carries a secret, read straight into memory that is wiped when freed.
    std::shared_ptr<SecretBytes> secret;
    std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max();
    bool shell_op = false;
    std::string name;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(Config config) : m_config(std::move(config)) {}
    ~GtkShell() override;

    void on_second_instance(SecondInstanceFn fn) override { m_second_instance = std::move(fn); }
    void on_run_event(RunEventFn fn) override { m_run_event = std::move(fn); }
    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    void set_body_rules(BodyRulesFn rules) override { m_body_rules = std::move(rules); }
    void set_setup_hook(SetupFn fn) override { m_setup = std::move(fn); }

    bool emit(std::string_view event, const Json& payload) override;
    bool present_window(std::string_view label) override;
    void show_error(std::string_view message) override;

    int run(std::vector<std::string> args) override;

private:
    static std::string application_id(const Config& config);

    // GApplication signals (gtk_shell.cpp, gtk_instance.cpp).
    void startup();
    int command_line(GApplicationCommandLine* command_line);
    void first_launch();

    // Window and view (gtk_window.cpp).
    WebKitWebView* create_view(bool automation);
    GtkWidget* create_window(WebKitWebView* view);
    // `query` goes after the page's address ("?recovered=crashed").
    void load_page(std::string_view query = {}) { webkit_web_view_load_uri(m_view, (std::string(page_url) + std::string(query)).c_str()); }
    void page_crashed(WebKitWebProcessTerminationReason reason);
    bool on_delete_event();
    void close_action(CloseVeto::Action action);
    void ask_page_to_close();
    void ping_page();
    void watch_page_question();
    void show_not_responding();
    void dismiss_not_responding();
    void stop_close_watch();
    void close_for_good();
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    // The app:// scheme (gtk_scheme.cpp).
    void serve(WebKitURISchemeRequest* request);
    void serve_request(WebKitURISchemeRequest* request);
    void serve_page_file(WebKitURISchemeRequest* request, const std::string& path);
    bool request_is_trusted(WebKitURISchemeRequest* request) const;
    void read_body(std::unique_ptr<PendingCall> call);
    void read_secret(std::unique_ptr<PendingCall> call);
    static void body_chunk_read(GObject* source, GAsyncResult* result, gpointer data);
    static void secret_chunk_read(GObject* source, GAsyncResult* result, gpointer data);
    void body_complete(std::unique_ptr<PendingCall> call);
    void dispatch(PendingCall& call);
    void shell_operation(Request&& request, const ReplyFn& reply);

    // Events (gtk_events.cpp).
    void deliver(const std::string& event, const std::string& payload_json);
    void page_listens(const std::string& event);
    void page_stops_listening(const std::string& event);
    void page_unloaded();

    // Dialogs and the desktop (gtk_dialogs.cpp).
    void file_dialog(bool save, const DialogArgs& args, ReplyFn reply);
    void reveal(const std::string& path, ReplyFn reply);
    void reveal_fallback(const std::string& path);
    void open_external(const std::string& uri);

    Config m_config;
    SecondInstanceFn m_second_instance;
    RunEventFn m_run_event;
    CommandHandler m_handler;
    BodyRulesFn m_body_rules;
    SetupFn m_setup;

    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<GCancellable> m_cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_window_gone = false;
    std::set<std::string> m_listening;
    // Bodies still arriving; failed at exit, so no command waits for them for ever.
    std::vector<std::weak_ptr<BodyStream>> m_streams;
    std::deque<std::pair<std::string, std::string>> m_held;
    bool m_launched = false;
    bool m_holding = false;
    CloseVeto m_close_veto;
    CrashGuard m_crash_guard;
    guint m_close_watch = 0;
    GtkWidget* m_not_responding = nullptr;
    bool m_closing_for_good = false;
};

}  // namespace quiverly::shell::gtk
