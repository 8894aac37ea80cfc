// The window and its one web view: navigation kept inside the app, and the close veto.
#include "shell/gtk_shell.hpp"

#include <cstdio>
#include <utility>

namespace quiverly::shell::gtk {

WebKitWebView* GtkShell::create_view(bool automation)
{
    WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // The page is a few bitmaps with boxes over them: drawn on the CPU it keeps the display's
    // rate anywhere, while GL compositing without a GPU (virtual machines, remote desktops,
    // missing drivers) falls to a few frames a second as soon as anything moves.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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
    // While the page shows a question (alert, confirm, prompt), it waits for the user, and so
    // does a close request. WebKit shows it as a widget inside the view, made after this
    // handler returns; its end is the widget's.
    g_signal_connect_swapped(view, "script-dialog", G_CALLBACK(+[](GtkShell* self, WebKitScriptDialog*) -> gboolean {
        guarded("a page question", [&] {
            self->m_close_veto.question_shown();
            g_idle_add_once([](gpointer data) { guarded("a page question", [&] { static_cast<GtkShell*>(data)->watch_page_question(); }); }, self);
        });
        return FALSE;
    }),
        this);
    g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](GtkShell* self, WebKitLoadEvent event) {
        // A new document starts without listeners; events wait for it to listen again.
        if (event == WEBKIT_LOAD_STARTED)
            guarded("a page load", [&] { self->page_unloaded(); });
    }),
        this);
    // The window's title follows the page's (the document shown and whether it is unsaved).
    g_signal_connect_swapped(view, "notify::title", G_CALLBACK(+[](GtkShell* self, GParamSpec*, WebKitWebView* source) {
        guarded("a page title", [&] {
            if (self->m_window == nullptr)
                return;
            const char* page_title = webkit_web_view_get_title(source);
            std::string title = window_title(page_title ? page_title : "", self->m_config.window.title);
            gtk_window_set_title(GTK_WINDOW(self->m_window), title.c_str());
        });
    }),
        this);
    g_signal_connect_swapped(view, "close", G_CALLBACK(+[](GtkShell* self) { guarded("closing the window", [&] { self->close_for_good(); }); }), this);
    g_signal_connect_swapped(view, "web-process-terminated", G_CALLBACK(+[](GtkShell* self, WebKitWebProcessTerminationReason reason) {
        guarded("a page that stopped", [&] { self->page_crashed(reason); });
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

    g_signal_connect_swapped(window, "delete-event", G_CALLBACK(+[](GtkShell* self) -> gboolean {
        // Kept open if the request can't even be taken: the page is asked again next time.
        return guarded("a close request", gboolean(TRUE), [&] { return gboolean(self->on_delete_event()); });
    }),
        this);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](GtkShell* self) {
        self->m_window = nullptr;
        self->m_view = nullptr;
        self->m_window_gone = true;
        self->stop_close_watch();
        self->m_not_responding = nullptr;  // destroyed with its parent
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
    close_action(m_close_veto.requested(CloseVeto::Clock::now()));
    return true;
}

void GtkShell::close_action(CloseVeto::Action action)
{
    using Action = CloseVeto::Action;
    switch (action) {
    case Action::None:
        return;
    case Action::AskPage:
        ask_page_to_close();
        return;
    case Action::Ping:
        ping_page();
        return;
    case Action::AskUser:
        std::fprintf(stderr, "Quiverly: the page isn't responding; asking whether to close anyway\n");
        show_not_responding();
        return;
    case Action::DismissQuestion:
        dismiss_not_responding();
        return;
    case Action::NoteQuestion:
        std::fprintf(stderr, "Quiverly: the page is asking a question; the window closes once it has its answer\n");
        return;
    case Action::Close:
        close_for_good();
        return;
    }
}

void GtkShell::ask_page_to_close()
{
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
            // A page that can't answer (its script failed, or its process is gone) doesn't
            // get to keep the window; only an answer of false does.
            bool may_close = value == nullptr || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
            g_clear_error(&error);
            if (value)
                g_object_unref(value);
            auto* self = static_cast<GtkShell*>(data);
            guarded("closing the window", [&] {
                self->dismiss_not_responding();
                self->stop_close_watch();
                self->close_action(self->m_close_veto.page_answered(may_close));
            });
        },
        this);
    // While the answer is awaited, check now and then that the page still runs.
    stop_close_watch();
    m_close_watch = g_timeout_add(close_watch_interval_ms, [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        guarded("watching a close request", [&] { self->close_action(self->m_close_veto.tick(CloseVeto::Clock::now())); });
        if (self->m_close_veto.pending())
            return G_SOURCE_CONTINUE;
        self->m_close_watch = 0;
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkShell::watch_page_question()
{
    if (m_view == nullptr)
        return;
    GtkWidget* question = nullptr;
    gtk_container_forall(GTK_CONTAINER(m_view), [](GtkWidget* child, gpointer found) {
        if (g_str_has_suffix(G_OBJECT_TYPE_NAME(child), "ScriptDialogImpl"))
            *static_cast<GtkWidget**>(found) = child;
    }, &question);
    if (question == nullptr)
        return;  // the page's next answer to a ping says it runs again
    g_signal_connect_swapped(question, "destroy", G_CALLBACK(+[](GtkShell* self) { self->m_close_veto.question_closed(); }), this);
}

void GtkShell::ping_page()
{
    webkit_web_view_evaluate_javascript(m_view, "0", -1, nullptr, nullptr, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            if (value)
                g_object_unref(value);
            if (!cancelled) {
                auto* self = static_cast<GtkShell*>(data);
                guarded("watching a close request", [&] { self->close_action(self->m_close_veto.ping_answered()); });
            }
        },
        this);
}

void GtkShell::show_not_responding()
{
    if (m_not_responding || m_window == nullptr)
        return;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(m_window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", not_responding_text);
    gtk_window_set_title(GTK_WINDOW(dialog), not_responding_title);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Wait", GTK_RESPONSE_CANCEL, "_Close Anyway", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(+[](GtkShell* self, gint response) {
        guarded("answering the close question", [&] {
            self->dismiss_not_responding();
            self->close_action(self->m_close_veto.user_answered(response == GTK_RESPONSE_ACCEPT));
        });
    }),
        this);
    m_not_responding = dialog;
    gtk_widget_show(dialog);
}

void GtkShell::dismiss_not_responding()
{
    if (GtkWidget* dialog = std::exchange(m_not_responding, nullptr))
        gtk_widget_destroy(dialog);
}

void GtkShell::stop_close_watch()
{
    if (m_close_watch) {
        g_source_remove(m_close_watch);
        m_close_watch = 0;
    }
}

void GtkShell::close_for_good()
{
    m_closing_for_good = true;
    dismiss_not_responding();
    stop_close_watch();
    if (m_window)
        gtk_widget_destroy(m_window);
}

void GtkShell::page_crashed(WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    page_unloaded();
    // The user was closing the window; what the page held is gone either way.
    if (m_close_veto.pending()) {
        close_for_good();
        return;
    }
    switch (m_crash_guard.crashed(CrashGuard::Clock::now())) {
    case CrashGuard::Decision::Reload:
        // The page says what happened, and leaves out the start-up document, which may be
        // what crashed it.
        std::fprintf(stderr, "Quiverly: the page's process %s; reloading it\n", memory ? "ran out of memory" : "crashed");
        load_page(memory ? "?recovered=memory" : "?recovered=crashed");
        return;
    case CrashGuard::Decision::GiveUp:
        std::fprintf(stderr, "Quiverly: the page's process %s again; not reloading it\n", memory ? "ran out of memory" : "crashed");
        show_error(gave_up_text);
        return;
    }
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
