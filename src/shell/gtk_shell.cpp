// The shell on GTK 3 and WebKitGTK: one window with one web view showing the page that
// is compiled into the program, served from the app:// scheme, which also carries the
// page's calls to the host. Callbacks here translate and forward; decisions live above.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gobject_ptr.hpp"
#include "shell/page_resources.hpp"
#include "shell/shell.hpp"

namespace quiverly::shell {

namespace {

constexpr std::string_view scheme = "app";
constexpr std::string_view page_url = "app://localhost/index.html";
constexpr std::string_view command_prefix = "/__cmd/";
constexpr std::string_view shell_prefix = "/__shell/";
// How long a close request waits for the page before closing anyway, unless the page is
// showing the user a question (then it waits for the answer).
constexpr guint close_answer_timeout_ms = 5000;
constexpr gsize body_chunk = 1 << 20;

// Runs at document start in every page load: marks the page as hosted and queues events
// until the page's own dispatcher takes over.
constexpr const char* bootstrap_script = R"JS(
(() => {
  if (window.__quiverly) return;
  const q = { host: true, pending: [] };
  q.dispatch = (name, payload) => { q.pending.push([name, payload]); };
  Object.defineProperty(window, '__quiverly', { value: q, writable: false, configurable: false });
})();
)JS";

std::string to_js(const Json& value)
{
    // ASCII-only output: every non-ASCII character, U+2028 included, travels escaped.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "Quiverly: %s\n", message.c_str());
    std::exit(1);
}

// The page may run only its own scripts: a page that can write files must not run script
// that got in with a document's text or a file name.
constexpr const char* content_security_policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                                                "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data: blob:; "
                                                "connect-src 'self' data: blob:; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; "
                                                "base-uri 'none'; form-action 'none'";

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes, bool is_document = false)
{
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    const gsize size = g_bytes_get_size(bytes);
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once a header map is set WebKit takes these two from it, not from the response.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (is_document)
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string text)
{
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    finish_with(request, status, content_type, bytes);
    g_bytes_unref(bytes);
}

void finish_reply(WebKitURISchemeRequest* request, Reply reply)
{
    if (auto* json = std::get_if<JsonReply>(&reply)) {
        finish_text(request, 200, "application/json", to_js(json->value));
    } else if (auto* raw = std::get_if<BytesReply>(&reply)) {
        // The reply's bytes go to WebKit without a copy.
        auto* owned = new Bytes(std::move(raw->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
        finish_with(request, 200, "application/octet-stream", bytes);
        g_bytes_unref(bytes);
    } else {
        finish_text(request, 400, "application/json", to_js(Json(std::get<ErrorReply>(reply).message)));
    }
}

std::string_view content_type_for(std::string_view path)
{
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".wasm", "application/wasm"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff2", "font/woff2"},
        {".bcmap", "application/octet-stream"},
        {".pfb", "application/octet-stream"},
    };
    for (const auto& t : types)
        if (path.ends_with(t.ext))
            return t.type;
    return "application/octet-stream";
}

// The path part of an app://localhost/… address, or nothing for any other address.
std::optional<std::string> app_path(std::string_view uri)
{
    std::string prefix = fmt::format("{}/", app_origin);
    if (!uri.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = uri.substr(prefix.size() - 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

std::string uri_unescape(std::string_view text)
{
    std::unique_ptr<char, decltype(&g_free)> out(g_uri_unescape_string(std::string(text).c_str(), nullptr), g_free);
    return out ? std::string(out.get()) : std::string(text);
}

class GtkShell;

// One page call in flight: the request, its body as it arrives, and where it goes.
struct PendingCall {
    GtkShell* shell;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body_stream;
    GObjectPtr<GCancellable> cancellable;
    Bytes body;
    bool shell_op = false;
    std::string name;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(Config config) : m_config(std::move(config)) {}
    ~GtkShell() override
    {
        if (m_cancellable)
            g_cancellable_cancel(m_cancellable.get());
    }

    void on_second_instance(SecondInstanceFn fn) override { m_second_instance = std::move(fn); }
    void on_run_event(RunEventFn fn) override { m_run_event = std::move(fn); }
    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    void set_setup_hook(SetupFn fn) override { m_setup = std::move(fn); }

    bool emit(std::string_view event, const Json& payload) override
    {
        if (m_view == nullptr)
            return false;
        std::string script = fmt::format("window.__quiverly && window.__quiverly.dispatch({}, {})", to_js(Json(std::string(event))), to_js(payload));
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
        return true;
    }

    bool present_window(std::string_view label) override
    {
        if (label != m_config.window.label || m_window == nullptr)
            return false;
        gtk_window_deiconify(GTK_WINDOW(m_window));
        gtk_window_present_with_time(GTK_WINDOW(m_window), GDK_CURRENT_TIME);
        return true;
    }

    int run(std::vector<std::string> args) override;

private:
    static std::string application_id(const Config& config);

    // GApplication signals.
    void startup();
    int command_line(GApplicationCommandLine* command_line);
    void first_launch();

    // Window and view.
    WebKitWebView* create_view(bool automation);
    GtkWidget* create_window(WebKitWebView* view);
    void load_page() { webkit_web_view_load_uri(m_view, std::string(page_url).c_str()); }
    bool on_delete_event();
    void close_answered(bool may_close);
    void close_for_good();
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    // The app:// scheme.
    void serve(WebKitURISchemeRequest* request);
    void serve_page_file(WebKitURISchemeRequest* request, const std::string& path);
    bool request_is_trusted(WebKitURISchemeRequest* request) const;
    void read_body(std::unique_ptr<PendingCall> call);
    static void body_chunk_read(GObject* source, GAsyncResult* result, gpointer data);
    void dispatch(std::unique_ptr<PendingCall> call);
    void shell_operation(const std::string& op, const Json& args, ReplyFn reply);
    void file_dialog(bool save, const Json& args, ReplyFn reply);
    void reveal(const std::string& path, ReplyFn reply);
    void reveal_fallback(const std::string& path);
    void open_external(const std::string& uri);

    Config m_config;
    SecondInstanceFn m_second_instance;
    RunEventFn m_run_event;
    CommandHandler m_handler;
    SetupFn m_setup;

    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<GCancellable> m_cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_launched = false;
    bool m_holding = false;
    bool m_close_pending = false;
    bool m_dialog_during_close = false;
    bool m_closing_for_good = false;
    guint m_close_timer = 0;
};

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
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    // Under automation every run is its own instance, so a test never hands over to a stray
    // app, unless the test asks for a named group to check hand-over itself.
    if (m_config.automation && m_config.instance.empty())
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    std::string id = application_id(m_config);
    m_app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(id.c_str(), flags));
    g_set_application_name(m_config.product_name.c_str());
    gtk_window_set_default_icon_name(m_config.app_id.c_str());

    g_signal_connect_swapped(m_app.get(), "startup", G_CALLBACK(+[](GtkShell* self) { self->startup(); }), this);
    g_signal_connect_swapped(m_app.get(), "command-line",
        G_CALLBACK(+[](GtkShell* self, GApplicationCommandLine* command_line) { return self->command_line(command_line); }), this);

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
    // A later launch only handed its command line over: nothing of this app ran here.
    if (!remote && m_run_event)
        m_run_event(RunEvent::Exit);
    g_cancellable_cancel(m_cancellable.get());
    return status;
}

void GtkShell::startup()
{
    m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        m_context.get(), std::string(scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this, nullptr);

    m_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(bootstrap_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);

    if (m_config.automation) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect_swapped(m_context.get(), "automation-started",
            G_CALLBACK(+[](GtkShell* self, WebKitAutomationSession* session) {
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, self->m_config.product_name.c_str());
                webkit_application_info_set_version(info, 0, 2, 0);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect_swapped(session, "create-web-view", G_CALLBACK(+[](GtkShell* shell) -> WebKitWebView* {
                    WebKitWebView* view = shell->create_view(true);
                    shell->create_window(view);
                    shell->load_page();
                    if (shell->m_holding) {
                        shell->m_holding = false;
                        g_application_release(G_APPLICATION(shell->m_app.get()));
                    }
                    return view;
                }),
                    self);
            }),
            this);
    }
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

WebKitWebView* GtkShell::create_view(bool automation)
{
    WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(),
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    g_signal_connect_swapped(view, "decide-policy",
        G_CALLBACK(+[](GtkShell* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) { return self->decide_policy(decision, type); }),
        this);
    // New windows are refused; links meant for one open in the system browser (decide-policy).
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect_swapped(view, "script-dialog", G_CALLBACK(+[](GtkShell* self, WebKitScriptDialog*) -> gboolean {
        if (self->m_close_pending)
            self->m_dialog_during_close = true;
        return FALSE;
    }),
        this);
    g_signal_connect_swapped(view, "close", G_CALLBACK(+[](GtkShell* self) { self->close_for_good(); }), this);
    g_signal_connect_swapped(view, "web-process-terminated", G_CALLBACK(+[](GtkShell* self, WebKitWebProcessTerminationReason reason) {
        std::fprintf(stderr, "Quiverly: the page's process ended (%s); reloading\n",
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
        self->load_page();
    }),
        this);
    m_view = view;
    return view;
}

GtkWidget* GtkShell::create_window(WebKitWebView* view)
{
    const WindowConfig& w = m_config.window;
    GtkWidget* window = gtk_application_window_new(m_app.get());
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect_swapped(window, "delete-event", G_CALLBACK(+[](GtkShell* self) -> gboolean { return self->on_delete_event(); }), this);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](GtkShell* self) {
        self->m_window = nullptr;
        self->m_view = nullptr;
        if (self->m_close_timer) {
            g_source_remove(self->m_close_timer);
            self->m_close_timer = 0;
        }
    }),
        this);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    m_window = window;
    return window;
}

bool GtkShell::on_delete_event()
{
    if (m_closing_for_good || m_view == nullptr)
        return false;
    if (m_close_pending)
        return true;
    m_close_pending = true;
    m_dialog_during_close = false;
    static constexpr std::string_view ask
        = "const q = window.__quiverly; return q && typeof q.closeRequested === 'function' ? await q.closeRequested() : true;";
    webkit_web_view_call_async_javascript_function(m_view, ask.data(), static_cast<gssize>(ask.size()), nullptr, nullptr, nullptr, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);
                return;
            }
            // A page that fails to answer doesn't get to keep the window.
            bool may_close = value == nullptr || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
            g_clear_error(&error);
            if (value)
                g_object_unref(value);
            static_cast<GtkShell*>(data)->close_answered(may_close);
        },
        this);
    m_close_timer = g_timeout_add(close_answer_timeout_ms, [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->m_close_timer = 0;
        // A page asking the user is alive: wait for the answer. One that is silent is hung.
        if (self->m_close_pending && !self->m_dialog_during_close)
            self->close_for_good();
        return G_SOURCE_REMOVE;
    }, this);
    return true;
}

void GtkShell::close_answered(bool may_close)
{
    if (!m_close_pending)
        return;
    m_close_pending = false;
    if (m_close_timer) {
        g_source_remove(m_close_timer);
        m_close_timer = 0;
    }
    if (may_close)
        close_for_good();
}

void GtkShell::close_for_good()
{
    m_close_pending = false;
    m_closing_for_good = true;
    if (m_window)
        gtk_widget_destroy(m_window);
}

gboolean GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (app_path(target) || target == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The page never leaves the app; a link the user followed to the web opens in the browser.
    if (webkit_navigation_action_is_user_gesture(action)
        && (target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:")))
        open_external(std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShell::open_external(const std::string& uri)
{
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(m_window ? GTK_WINDOW(m_window) : nullptr, uri.c_str(), GDK_CURRENT_TIME, &error)) {
        std::fprintf(stderr, "Quiverly: could not open %s: %s\n", uri.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

void GtkShell::reveal_fallback(const std::string& path)
{
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path.c_str()), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(folder.get(), nullptr, nullptr), g_free);
    GError* error = nullptr;
    if (uri && !g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        std::fprintf(stderr, "Quiverly: could not show %s: %s\n", path.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

bool GtkShell::request_is_trusted(WebKitURISchemeRequest* request) const
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const gchar* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    return view_uri != nullptr && call_is_trusted(view_uri, headers ? soup_message_headers_get_one(headers, "Origin") : nullptr);
}

void GtkShell::serve(WebKitURISchemeRequest* request)
{
    auto path = app_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
        finish_text(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    bool is_command = path->starts_with(command_prefix);
    bool is_shell_op = path->starts_with(shell_prefix);
    if (!is_command && !is_shell_op) {
        serve_page_file(request, *path);
        return;
    }
    if (!request_is_trusted(request)) {
        finish_text(request, 403, "application/json", to_js(Json("forbidden")));
        return;
    }
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        finish_text(request, 405, "application/json", to_js(Json("commands take POST")));
        return;
    }
    auto call = std::make_unique<PendingCall>();
    call->shell = this;
    call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    call->cancellable = GObjectPtr<GCancellable>::ref(m_cancellable.get());
    call->shell_op = is_shell_op;
    call->name = uri_unescape(std::string_view(*path).substr(is_command ? command_prefix.size() : shell_prefix.size()));
    call->body_stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        goffset length = soup_message_headers_get_content_length(headers);
        if (length > 0)
            call->body.reserve(static_cast<std::size_t>(length));
    }
    read_body(std::move(call));
}

void GtkShell::serve_page_file(WebKitURISchemeRequest* request, const std::string& path)
{
    std::string file = path == "/" ? "/index.html" : uri_unescape(path);
    GBytes* bytes = page_resources::lookup(file);
    if (bytes == nullptr) {
        finish_text(request, 404, "text/plain; charset=utf-8", fmt::format("{} not found", file));
        return;
    }
    finish_with(request, 200, content_type_for(file), bytes, file.ends_with(".html"));
    g_bytes_unref(bytes);
}

void GtkShell::read_body(std::unique_ptr<PendingCall> call)
{
    if (!call->body_stream) {
        dispatch(std::move(call));
        return;
    }
    GInputStream* stream = call->body_stream.get();
    GCancellable* cancellable = call->cancellable.get();
    g_input_stream_read_bytes_async(stream, body_chunk, G_PRIORITY_DEFAULT, cancellable, &GtkShell::body_chunk_read, call.release());
}

void GtkShell::body_chunk_read(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (chunk == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            finish_text(call->request.get(), 400, "application/json", to_js(Json(fmt::format("could not read the request: {}", error->message))));
        g_clear_error(&error);
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
        g_bytes_unref(chunk);
        GtkShell* shell = call->shell;
        shell->dispatch(std::move(call));
        return;
    }
    call->body.insert(call->body.end(), bytes, bytes + size);
    g_bytes_unref(chunk);
    GtkShell* shell = call->shell;
    shell->read_body(std::move(call));
}

void GtkShell::dispatch(std::unique_ptr<PendingCall> call)
{
    // The request is finished once, by the first reply; replies after shutdown are dropped.
    auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(call->request));
    auto shared_cancellable = std::make_shared<GObjectPtr<GCancellable>>(std::move(call->cancellable));
    ReplyFn reply = [request, shared_cancellable](Reply value) {
        if (!*request)
            return;
        if (!g_cancellable_is_cancelled(shared_cancellable->get()))
            finish_reply(request->get(), std::move(value));
        request->reset();
    };

    SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request->get());
    std::string content_type;
    if (soup_headers) {
        const char* type = soup_message_headers_get_content_type(soup_headers, nullptr);
        content_type = type ? type : "";
    }

    if (call->shell_op) {
        Json args = Json::parse(call->body.begin(), call->body.end(), nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            reply(ErrorReply{fmt::format("invalid arguments for {}", call->name)});
            return;
        }
        shell_operation(call->name, args, reply);
        return;
    }

    Request page_request;
    page_request.command = call->name;
    if (soup_headers) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            page_request.headers.set(name, value);
    }
    if (content_type == "application/json") {
        Json args = call->body.empty() ? Json::object() : Json::parse(call->body.begin(), call->body.end(), nullptr, false);
        if (args.is_discarded()) {
            reply(ErrorReply{fmt::format("invalid args for command `{}`: the body is not JSON", call->name)});
            return;
        }
        page_request.body = std::move(args);
    } else {
        page_request.body = std::move(call->body);
    }
    std::string name = page_request.command;
    if (!m_handler || m_handler(std::move(page_request), reply) == Dispatch::Unknown)
        reply(ErrorReply{unknown_command_message(name)});
}

void GtkShell::shell_operation(const std::string& op, const Json& args, ReplyFn reply)
{
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    if (op == "open_dialog" || op == "save_dialog") {
        file_dialog(op == "save_dialog", args, std::move(reply));
    } else if (op == "reveal") {
        auto path = text("path");
        if (!path)
            return reply(ErrorReply{"reveal needs a path"});
        reveal(*path, std::move(reply));
    } else if (op == "open_url") {
        auto url = text("url");
        if (!url || !(url->starts_with("https://") || url->starts_with("http://") || url->starts_with("mailto:")))
            return reply(ErrorReply{"only web and mail addresses can be opened"});
        open_external(*url);
        reply(JsonReply{nullptr});
    } else if (op == "close_window") {
        reply(JsonReply{nullptr});
        // After the reply has gone out: destroying the view cancels what it still loads.
        g_idle_add_once([](gpointer data) { static_cast<GtkShell*>(data)->close_for_good(); }, this);
    } else {
        reply(ErrorReply{unknown_command_message(op)});
    }
}

void GtkShell::file_dialog(bool save, const Json& args, ReplyFn reply)
{
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(save ? "Save" : "Open", m_window ? GTK_WINDOW(m_window) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
        for (const auto& filter : *filters) {
            if (!filter.is_object())
                continue;
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, filter.value("name", std::string("Files")).c_str());
            for (const auto& ext : filter.value("extensions", Json::array())) {
                if (!ext.is_string())
                    continue;
                // Extensions match in any letter case: "*.[pP][dD][fF]".
                std::string pattern = "*.";
                for (char c : ext.get<std::string>()) {
                    if (g_ascii_isalpha(c))
                        pattern += fmt::format("[{}{}]", g_ascii_tolower(c), g_ascii_toupper(c));
                    else
                        pattern.push_back(c);
                }
                gtk_file_filter_add_pattern(file_filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, file_filter);
        }
    }
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        std::string default_path = args.value("defaultPath", std::string());
        auto slash = default_path.find_last_of('/');
        if (slash != std::string::npos) {
            gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : default_path.substr(0, slash).c_str());
            gtk_file_chooser_set_current_name(chooser, default_path.substr(slash + 1).c_str());
        } else if (!default_path.empty()) {
            gtk_file_chooser_set_current_name(chooser, default_path.c_str());
        }
    }
    auto* pending = new ReplyFn(std::move(reply));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
        Json path = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                path = std::string(file);
                g_free(file);
            }
        }
        (*done)(JsonReply{std::move(path)});
        g_object_unref(native);
    }),
        pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::reveal(const std::string& path, ReplyFn reply)
{
    // Ask the desktop's file manager to show the item selected; where none answers, open
    // the folder that holds it.
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string message = fmt::format("{}: {}", path, error ? error->message : "not a file path");
        g_clear_error(&error);
        return reply(ErrorReply{message});
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        reveal_fallback(path);
        g_free(uri);
        return reply(JsonReply{nullptr});
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_free(uri);
    auto* state = new std::pair<std::string, GtkShell*>(path, this);
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::pair<std::string, GtkShell*>> state(static_cast<std::pair<std::string, GtkShell*>*>(data));
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) {
                g_variant_unref(answer);
                return;
            }
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            if (!cancelled)
                state->second->reveal_fallback(state->first);
        },
        state);
    g_object_unref(bus);
    reply(JsonReply{nullptr});
}

}  // namespace

std::unique_ptr<Shell> create_shell(Config config) { return std::make_unique<GtkShell>(std::move(config)); }

}  // namespace quiverly::shell
