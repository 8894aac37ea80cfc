// The shell object and the app's one web context, made at start-up: the app:// scheme,
// the start-up script and, for tests, WebDriver automation.
#include "shell/gtk_shell.hpp"

namespace quiverly::shell {

namespace gtk {

// Cancelling the shared cancellable makes pending body reads end as cancelled, and makes replies
// that are still queued be dropped instead of sent.
GtkShell::~GtkShell()
{
    if (m_cancellable)
        g_cancellable_cancel(m_cancellable.get());
}

void GtkShell::startup()
{
    m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    // The document-viewer model turns WebKit's cache off.
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // `this` is passed without a destroy notify, so the shell must outlive the context. Each
    // request runs through serve inside guarded, so no exception reaches WebKit.
    webkit_web_context_register_uri_scheme(
        m_context.get(), std::string(scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { guarded("a page request", [&] { static_cast<GtkShell*>(self)->serve(request); }); }, this,
        nullptr);

    m_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The script is injected only into the top frame, at document start, so it runs before the
    // page's own scripts on every load.
    WebKitUserScript* script = webkit_user_script_new(bootstrap_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    // The content manager holds its own reference to the script after it is added.
    webkit_user_script_unref(script);

    // WebDriver sessions are allowed only when the config asks for automation.
    if (m_config.automation) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect_swapped(m_context.get(), "automation-started",
            G_CALLBACK(+[](GtkShell* self, WebKitAutomationSession* session) {
                guarded("starting automation", [&] {
                    WebKitApplicationInfo* info = webkit_application_info_new();
                    webkit_application_info_set_name(info, self->m_config.product_name.c_str());
                    webkit_application_info_set_version(info, 0, 2, 0);
                    webkit_automation_session_set_application_info(session, info);
                    webkit_application_info_unref(info);
                });
                // For each view WebDriver asks for, this makes a window and loads the page. If the
                // application is still held, the hold is released once. A failure returns a null
                // view.
                g_signal_connect_swapped(session, "create-web-view", G_CALLBACK(+[](GtkShell* shell) -> WebKitWebView* {
                    return guarded("making the automated view", static_cast<WebKitWebView*>(nullptr), [&] {
                        WebKitWebView* view = shell->create_view(true);
                        shell->create_window(view);
                        shell->load_page();
                        if (shell->m_holding) {
                            shell->m_holding = false;
                            g_application_release(G_APPLICATION(shell->m_app.get()));
                        }
                        return view;
                    });
                }),
                    self);
            }),
            this);
    }
}

}  // namespace gtk

// The only place that makes a Shell; callers see the GTK type only through the Shell interface.
std::unique_ptr<Shell> create_shell(Config config) { return std::make_unique<gtk::GtkShell>(std::move(config)); }

}  // namespace quiverly::shell
