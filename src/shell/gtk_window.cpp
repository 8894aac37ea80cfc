// The window and its one web view: navigation kept inside the app, and the close veto.
#include "shell/gtk_shell.hpp"

#include <cstdio>

namespace quiverly::shell::gtk {

WebKitWebView* GtkShell::create_view(bool automation)
{
    WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(),
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    g_signal_connect_swapped(view, "decide-policy",
        G_CALLBACK(+[](GtkShell* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            auto decided = guarded("deciding on a navigation", std::optional<gboolean>(), [&] { return std::optional(self->decide_policy(decision, type)); });
            if (decided)
                return *decided;
            // Undecided: the page stays where it is.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        this);
    // New windows are refused; links meant for one open in the system browser (decide-policy).
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect_swapped(view, "script-dialog", G_CALLBACK(+[](GtkShell* self, WebKitScriptDialog*) -> gboolean {
        if (self->m_close_pending)
            self->m_dialog_during_close = true;
        return FALSE;
    }),
        this);
    g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](GtkShell* self, WebKitLoadEvent event) {
        // A new document starts without listeners; events wait for it to listen again.
        if (event == WEBKIT_LOAD_STARTED)
            self->page_unloaded();
    }),
        this);
    g_signal_connect_swapped(view, "close", G_CALLBACK(+[](GtkShell* self) { guarded("closing the window", [&] { self->close_for_good(); }); }), this);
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
        self->m_window_gone = true;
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

}  // namespace quiverly::shell::gtk
