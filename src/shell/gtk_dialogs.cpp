// Native open and save dialogs, showing a file in its folder, and web links in the browser.
#include "shell/gtk_shell.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <utility>

namespace quiverly::shell::gtk {

// Opens a link with the desktop's default handler, parented to the main window when there is one;
// a failure is only logged and never reaches the caller.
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
    // Both GLib strings are freed with g_free on scope exit. For "/home/u/a.pdf" the folder
    // "/home/u" is opened as a file URI.
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path.c_str()), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(folder.get(), nullptr, nullptr), g_free);
    GError* error = nullptr;
    // When no URI can be made, nothing is launched and nothing is logged.
    if (uri && !g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        std::fprintf(stderr, "Quiverly: could not show %s: %s\n", path.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// Builds a native chooser and applies its filters and a starting folder or name; the answer comes
// later, through reply, from the response handler.
void GtkShell::file_dialog(bool save, const DialogArgs& args, ReplyFn reply)
{
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(save ? "Save" : "Open", m_window ? GTK_WINDOW(m_window) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Choosing several files applies only to opening, so a save dialog answers with one path at
    // most.
    const bool multiple = !save && args.multiple;
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    for (const auto& filter : args.filters) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // Extensions match in any letter case: "*.[pP][dD][fF]".
            std::string pattern = "*.";
            // Letters become bracket pairs and other characters stay as they are, so "mp3" gives
            // "*.[mM][pP]3".
            for (char c : ext) {
                if (g_ascii_isalpha(c))
                    pattern += fmt::format("[{}{}]", g_ascii_tolower(c), g_ascii_toupper(c));
                else
                    pattern.push_back(c);
            }
            gtk_file_filter_add_pattern(file_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, file_filter);
    }
    if (!save) {
        // In the folder of the document shown, else the user's documents, else home.
        const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        std::string folder = open_dialog_folder(args.default_path, documents ? std::optional<std::string>(documents) : std::nullopt,
            g_get_home_dir(), [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE; });
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    } else {
        // Saving asks before replacing a file. The default path is split at its last slash:
        // "/home/u/a.pdf" sets folder "/home/u" and name "a.pdf", "/a.pdf" sets folder "/", a bare
        // "a.pdf" sets only the name, and an empty path sets neither.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        std::string default_path = args.default_path.value_or("");
        auto slash = default_path.find_last_of('/');
        if (slash != std::string::npos) {
            gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : default_path.substr(0, slash).c_str());
            gtk_file_chooser_set_current_name(chooser, default_path.substr(slash + 1).c_str());
        } else if (!default_path.empty()) {
            gtk_file_chooser_set_current_name(chooser, default_path.c_str());
        }
    }
    // The reply moves to the heap because the handler runs after this returns; each handler takes
    // it back into a unique_ptr, which frees it when the response arrives.
    auto* pending = new ReplyFn(std::move(reply));
    if (multiple) {
        // Several files: the answer is the list of their paths, empty when cancelled.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
            guarded("the file dialog's answer", [&] {
                Json paths = Json::array();
                std::optional<std::string> refused;
                // Any response but accept, cancel included, answers with the empty list.
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                    for (GSList* at = files; at != nullptr; at = at->next) {
                        // Each chosen name passes through page_path. Only the first refusal is
                        // kept, and any refusal replaces the whole list with that error.
                        auto path = page_path(static_cast<const char*>(at->data));
                        if (path)
                            paths.push_back(*path);
                        else if (!refused)
                            refused = path.error();
                    }
                    g_slist_free_full(files, g_free);
                }
                // A name the page can't be given exactly is said, rather than left out unseen.
                (*done)(refused ? Reply(ErrorReply{*refused}) : Reply(JsonReply{std::move(paths)}));
            });
            // Drops the reference gtk_file_chooser_native_new returned, once the dialog has
            // answered.
            g_object_unref(native);
        }),
            pending);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return;
    }
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
        guarded("the file dialog's answer", [&] {
            // Stays null unless a file was accepted; a name page_path refuses becomes an error
            // reply.
            Reply answer = JsonReply{nullptr};
            if (response == GTK_RESPONSE_ACCEPT) {
                std::unique_ptr<gchar, decltype(&g_free)> file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)), g_free);
                if (file) {
                    auto path = page_path(file.get());
                    answer = path ? Reply(JsonReply{*path}) : Reply(ErrorReply{path.error()});
                }
            }
            (*done)(std::move(answer));
        });
        g_object_unref(native);
    }),
        pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::show_error(std::string_view message)
{
    // The message goes in through "%s", so a percent sign in it is shown rather than read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(m_window ? GTK_WINDOW(m_window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
        GTK_BUTTONS_CLOSE, "%s", std::string(message).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), error_title);
    // Any response, the Close button or closing the window, destroys the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void GtkShell::reveal(const std::string& path, ReplyFn reply)
{
    // Ask the desktop's file manager to show the item selected; where none answers, open
    // the folder that holds it.
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    // A path GLib can't turn into a file URI is the only case answered with an error.
    if (uri == nullptr) {
        std::string message = fmt::format("{}: {}", path, error ? error->message : "not a file path");
        g_clear_error(&error);
        return reply(ErrorReply{message});
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus, the folder is opened directly and the call still succeeds.
    if (bus == nullptr) {
        reveal_fallback(path);
        g_free(uri);
        return reply(JsonReply{nullptr});
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_free(uri);
    // The path and the shell travel to the callback on the heap, and the callback owns and frees
    // them.
    auto* state = new std::pair<std::string, GtkShell*>(path, this);
    // Asks the file manager service to show one item, with an empty startup id and a 5000 ms
    // timeout; m_cancellable lets the end of the app's run cancel the call.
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
            // A cancelled call means the app's run has ended, so no folder is opened; any other
            // failure falls back to opening the folder.
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            if (!cancelled)
                guarded("showing a file in its folder", [&] { state->second->reveal_fallback(state->first); });
        },
        state);
    g_object_unref(bus);
    // The page is answered at once, before the file manager replies, so a later failure goes to
    // the fallback and never reaches the page.
    reply(JsonReply{nullptr});
}

}  // namespace quiverly::shell::gtk
