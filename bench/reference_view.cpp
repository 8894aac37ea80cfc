// The floor the app's channel and start-up are measured against: a bare WebKitGTK window
// with one custom scheme and nothing else. It serves an empty page, hands out N bytes
// from memory (GET /bytes?n=N) and writes a request body to the file named by its
// percent-encoded `path` header (POST /sink), each chunk as it arrives, then flushes it to
// the disk: the least a save can do, the way a custom-scheme handler has to. Started by
// WebKitWebDriver with --automation, as the app is.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set once each: app in main and context in the activate handler. make_window and the automation
// callbacks read them from here.
WebKitWebContext* context = nullptr;
GtkApplication* app = nullptr;

constexpr const char* empty_page = "<!doctype html><html lang=en><head><meta charset=utf-8><title>Reference</title></head>"
                                   "<body><div id=root>reference</div></body></html>";

// Wraps the bytes in a memory input stream and finishes the request with it. WebKit is given the
// length, and Content-Type is set both as a header and as the response's content type. The
// response and stream are unreferenced here; the caller still holds its own reference to the bytes
// and drops it afterwards.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The state of one POST /sink request while its body is read: a reference to the request, kept
// until the request is answered, the body stream, the output file's descriptor and the count of
// bytes so far. It is allocated in serve and deleted in chunk_read once the body ends.
struct Sink {
    WebKitURISchemeRequest* request;
    GInputStream* stream;
    int fd;
    std::size_t written;
};

void read_more(Sink* sink);

// Called once for each asynchronous read of up to 1 MiB. A non-empty chunk is written out, with
// the inner loop repeating short writes, and then the next read is started. An empty or failed
// read ends the body: the file is synced and closed, and the request is answered with the byte
// count as its body, for example "1048576" after one full chunk.
void chunk_read(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* sink = static_cast<Sink*>(data);
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    gsize size = 0;
    const auto* p = chunk ? static_cast<const guint8*>(g_bytes_get_data(chunk, &size)) : nullptr;
    if (size > 0) {
        for (gsize done = 0; done < size;) {
            ssize_t n = write(sink->fd, p + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<gsize>(n);
        }
        sink->written += size;
        g_bytes_unref(chunk);
        read_more(sink);
        return;
    }
    if (chunk)
        g_bytes_unref(chunk);
    // The fsync comes before the answer, so the time the page measures includes getting the data
    // onto the disk.
    fsync(sink->fd);
    close(sink->fd);
    std::string answer = std::to_string(sink->written);
    GBytes* bytes = g_bytes_new(answer.data(), answer.size());
    finish(sink->request, bytes, "application/json");
    g_bytes_unref(bytes);
    // Drops the references taken in serve. After this the sink is freed, and nothing may use it
    // again.
    g_object_unref(sink->request);
    g_object_unref(sink->stream);
    delete sink;
}

// Asks for up to 1 << 20 bytes (1 MiB) and passes the sink to chunk_read as its user data, which
// makes reading and writing alternate one chunk at a time.
void read_more(Sink* sink) { g_input_stream_read_bytes_async(sink->stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr, chunk_read, sink); }

void serve(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/sink") {
        SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
        const char* header = h ? soup_message_headers_get_one(h, "path") : nullptr;
        // The header holds a percent-encoded file name, so "%2Ftmp%2Fout" becomes "/tmp/out"; a
        // missing header counts as an empty one.
        gchar* target = g_uri_unescape_string(header ? header : "", nullptr);
        int fd = open(target ? target : "", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        g_free(target);
        // The request takes a reference of its own here because it is answered later, from
        // chunk_read, after serve has returned.
        auto* sink = new Sink{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), webkit_uri_scheme_request_get_http_body(request), fd, 0};
        // A request with no body gets an empty stream, so the first read returns nothing and the
        // request is answered at once with "0".
        if (sink->stream == nullptr)
            sink->stream = g_memory_input_stream_new();
        read_more(sink);
        return;
    }
    if (path == "/bytes") {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // Reads the number after the first "n=" found anywhere in the URI; without one the size is
        // 0 and the body is empty. For /bytes?n=4096 the response is 4096 bytes, each of value 7.
        const char* n = std::strstr(uri, "n=");
        gsize size = n ? g_ascii_strtoull(n + 2, nullptr, 10) : 0;
        auto* data = new std::vector<guint8>(size, 7);
        // The vector is freed by the GBytes' free function once the last reference to the bytes is
        // dropped, so the data outlives this call.
        GBytes* bytes = g_bytes_new_with_free_func(data->data(), data->size(), [](gpointer p) { delete static_cast<std::vector<guint8>*>(p); }, data);
        finish(request, bytes, "application/octet-stream");
        g_bytes_unref(bytes);
        return;
    }
    // Any other path gets the static page; g_bytes_new_static neither copies nor frees it.
    GBytes* bytes = g_bytes_new_static(empty_page, std::strlen(empty_page));
    finish(request, bytes, "text/html");
    g_bytes_unref(bytes);
}

WebKitWebView* make_window(bool automation)
{
    // The view is created in the shared context so that the app scheme's handler serves it, and
    // the automation flag is fixed when the view is constructed.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, nullptr));
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 880);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // When the page asks to close, the window holding the view is destroyed.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    gtk_widget_show_all(window);
    // Loads the root of the app scheme, which serve answers with the empty page.
    webkit_web_view_load_uri(view, "app://localhost/");
    return view;
}

}  // namespace

int main(int argc, char** argv)
{
    // Automation is turned on only when the first argument is exactly --automation.
    bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
    app = gtk_application_new("com.tessary.QuiverlyReference", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* application, gpointer data) {
        bool automated = GPOINTER_TO_INT(data);
        context = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
        if (!automated) {
            make_window(false);
            return;
        }
        // In automation mode no window exists yet, so the hold keeps the application running until
        // the driver asks for a view.
        g_application_hold(application);
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session) {
            // When the session asks for a view, a window is made and returned, and the hold is
            // released now that the window keeps the application running.
            g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*) -> WebKitWebView* {
                WebKitWebView* view = make_window(true);
                g_application_release(G_APPLICATION(app));
                return view;
            }),
                nullptr);
        }),
            nullptr);
    }),
        GINT_TO_POINTER(automation));
    // Only argv[0] is passed on, so GApplication doesn't treat --automation as one of its own
    // options.
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
}
