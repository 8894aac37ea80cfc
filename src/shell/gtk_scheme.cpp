// The app:// scheme: the page's compiled-in files, and the channel that carries the page's
// calls to the command handler and to the shell's own operations.
#include "shell/gtk_shell.hpp"

#include <atomic>
#include <fmt/format.h>
#include <memory>
#include <utility>

#include "shell/page_resources.hpp"

namespace quiverly::shell::gtk {

namespace {

// The page may run only its own scripts: a page that can write files must not run script
// that got in with a document's text or a file name.
constexpr const char* content_security_policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                                                "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data: blob:; "
                                                "connect-src 'self' data: blob:; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; "
                                                "base-uri 'none'; form-action 'none'";

// Answers `request` with `bytes` as the body. The memory stream takes its own reference to
// `bytes`, so the caller still owns its reference and drops it afterwards, as finish_text,
// finish_reply and serve_page_file do. Every response is marked no-store, and only responses with
// `is_document` set carry the content security policy.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes, bool is_document = false)
{
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    const gsize size = g_bytes_get_size(bytes);
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once a header map is set WebKit takes these two from it, not from the response.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    // The length comes from the same GBytes that the stream reads, so it always matches the size
    // given to the response.
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (is_document)
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Moves `text` to the heap so the GBytes can point into it without a copy. The free function
// deletes the string when the last reference goes, which can be after this function returns,
// because the response's stream still holds one.
void finish_text(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string text)
{
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    finish_with(request, status, content_type, bytes);
    // Drops only this function's reference; the stream inside the response keeps the text alive
    // until WebKit is done with it.
    g_bytes_unref(bytes);
}

// Turns a command's Reply into an HTTP answer. JSON goes out as 200 application/json, bytes as 200
// application/octet-stream, and anything else is read as an ErrorReply. For example,
// ErrorReply{"save failed: disk full"} becomes a 400 whose body is that message as a JSON string.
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

// Picks the type by the first suffix in the table that the path ends with. The match is
// case-sensitive, so "/a.PNG" and a path with no extension both get application/octet-stream.
// "/x.mjs" does not match ".js", because the character before "js" must be a dot.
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


// Decodes %XX escapes, for example "a%20b" becomes "a b". When GLib rejects the escapes it returns
// null, and the text is then kept exactly as given, undecoded.
std::string uri_unescape(std::string_view text)
{
    std::unique_ptr<char, decltype(&g_free)> out(g_uri_unescape_string(std::string(text).c_str(), nullptr), g_free);
    return out ? std::string(out.get()) : std::string(text);
}

// The one finish of a page call. The first reply wins and later ones are dropped; a reply
// may be made on any thread and is carried to the main thread, where WebKit takes it. The
// request is only ever touched there.
class CallFinish {
public:
    CallFinish(GObjectPtr<WebKitURISchemeRequest> request, GObjectPtr<GCancellable> cancellable)
        : m_request(std::move(request)), m_cancellable(std::move(cancellable))
    {
    }
    CallFinish(const CallFinish&) = delete;
    CallFinish& operator=(const CallFinish&) = delete;
    // If the last copy of the ReplyFn dies on the main thread, the member destructor drops
    // m_request there. After a finish posted from another thread, m_request is already empty and
    // nothing is posted.
    ~CallFinish()
    {
        // Never answered (a command dropped its reply): let go of the request on the main thread.
        if (m_request && std::this_thread::get_id() != main_thread)
            post_to_main([request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(m_request))] { request->reset(); });
    }

    // exchange() lets exactly one caller see false, even when two threads reply at once, so the
    // request is finished at most once.
    void finish(Reply value)
    {
        if (m_answered.exchange(true))
            return;
        // On the main thread the answer goes out at once, with no trip through the loop.
        if (std::this_thread::get_id() == main_thread) {
            finish_now(std::move(value));
            return;
        }
        // Ownership goes with the task, so this object may die on the other thread.
        auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(m_request));
        auto cancellable = std::make_shared<GObjectPtr<GCancellable>>(std::move(m_cancellable));
        // The lambda is mutable so the captured Reply can be moved into finish_request instead of
        // copied.
        post_to_main([request, cancellable, value = std::move(value)]() mutable { finish_request(*request, *cancellable, std::move(value)); });
    }

    // A default-constructed id equals no thread. Until set_main_thread runs, every finish and
    // every destructor release goes through post_to_main.
    static inline std::thread::id main_thread;

private:
    void finish_now(Reply value) { finish_request(m_request, m_cancellable, std::move(value)); }
    // Runs only on the main thread. Whether the reply goes out or is dropped because the shell's
    // cancellable was cancelled, the request reference is released here.
    static void finish_request(GObjectPtr<WebKitURISchemeRequest>& request, GObjectPtr<GCancellable>& cancellable, Reply value)
    {
        // Replies after shutdown are dropped.
        if (request && !g_cancellable_is_cancelled(cancellable.get()))
            finish_reply(request.get(), std::move(value));
        request.reset();
    }

    GObjectPtr<WebKitURISchemeRequest> m_request;
    GObjectPtr<GCancellable> m_cancellable;
    // Set by the first finish() call; later calls return without touching the request.
    std::atomic<bool> m_answered = false;
};

// libsoup returns the media type without its parameters, so "application/json; charset=utf-8"
// compares equal to "application/json". A request with no headers or no Content-Type gives "".
std::string content_type_of(WebKitURISchemeRequest* request)
{
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    return type ? type : "";
}

// Every copy of the returned ReplyFn shares one CallFinish. Its destructor, which releases an
// unanswered request, runs when the last copy is destroyed.
ReplyFn make_reply(GObjectPtr<WebKitURISchemeRequest> request, GObjectPtr<GCancellable> cancellable)
{
    auto finish = std::make_shared<CallFinish>(std::move(request), std::move(cancellable));
    return [finish](Reply value) { finish->finish(std::move(value)); };
}

}  // namespace

// Must be called on the thread that runs the GLib loop, before any page call is answered;
// otherwise every reply takes the queued path.
void set_main_thread() { CallFinish::main_thread = std::this_thread::get_id(); }

void post_to_main(std::function<void()> task)
{
    // Always queued on the default context, never run here: g_main_context_invoke would run the
    // task on the calling thread whenever no loop owns the context (as at shutdown), and WebKit
    // objects must only be touched on the main thread. A task queued after the loop ended
    // never runs.
    auto* owned = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    // All tasks share one priority, so each runs after the tasks already queued at that priority.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            // guarded keeps an exception from the task from unwinding into GLib's C code.
            guarded("a task on the main thread", [&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // After attaching, the context holds its own reference; this one is no longer needed.
    g_source_unref(source);
}

// Keeps the leading slash and cuts off the query and the fragment. For example,
// "<app_origin>/__cmd/save?x=1#top" gives "/__cmd/save". No unescaping happens here.
std::optional<std::string> app_path(std::string_view uri)
{
    std::string prefix = fmt::format("{}/", app_origin);
    if (!uri.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = uri.substr(prefix.size() - 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

// A request with no view, or whose view has no URI yet, is refused. Otherwise call_is_trusted
// decides from the view's URI and the Origin header, which is passed as null when absent.
bool GtkShell::request_is_trusted(WebKitURISchemeRequest* request) const
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const gchar* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    return view_uri != nullptr && call_is_trusted(view_uri, headers ? soup_message_headers_get_one(headers, "Origin") : nullptr);
}

// Any exception from serve_request becomes a 500 with its message. The finish itself runs under
// guarded, so a second failure only goes to standard error.
void GtkShell::serve(WebKitURISchemeRequest* request)
{
    try {
        serve_request(request);
    } catch (const std::exception& failure) {
        guarded("answering a page request", [&] { finish_text(request, 500, "text/plain; charset=utf-8", failure.what()); });
    }
}

// Steps are taken in this order: route by path, check trust, require POST, check the declared
// size, then read the body as a secret, a stream or a buffer. Each refusal answers before any of
// the body is read.
void GtkShell::serve_request(WebKitURISchemeRequest* request)
{
    auto path = app_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
        finish_text(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    // For example, "/__cmd/save" is a command, "/__shell/reveal" is a shell operation, and any
    // other path is a page file, served without the trust and method checks.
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
    // These are new references, so the request and the cancellable stay alive across the
    // asynchronous reads, after this handler has returned.
    call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    // This is the shell's cancellable, so cancelling it in ~GtkShell stops pending reads and drops
    // replies that have not gone out.
    call->cancellable = GObjectPtr<GCancellable>::ref(m_cancellable.get());
    call->shell_op = is_shell_op;
    // The name is what follows the prefix, unescaped: "/__cmd/open%20file" gives "open file".
    call->name = uri_unescape(std::string_view(*path).substr(is_command ? command_prefix.size() : shell_prefix.size()));
    // A null body stream makes read_body and read_secret go straight on as if the body were empty.
    call->body_stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // A missing Content-Length gives 0, which this code treats as unknown. The limit is then
    // applied while reading instead.
    const goffset declared = headers ? soup_message_headers_get_content_length(headers) : 0;
    // Shell operations never consult m_body_rules; they get the default BodyRules.
    BodyRules rules = is_command && m_body_rules ? m_body_rules(call->name) : BodyRules{};
    call->max_size = rules.max_size;
    // Refused on what the request declares, before a byte of it is read.
    if (declared > 0 && static_cast<std::uint64_t>(declared) > rules.max_size) {
        finish_text(request, 413, "application/json", to_js(Json(body_too_large_message(call->name, rules.max_size))));
        return;
    }
    // Only a JSON body of a command marked secret takes this path. A secret command sent with any
    // other content type falls through to the stream path below.
    if (rules.secret && content_type_of(request) == "application/json") {
        call->secret = std::make_shared<SecretBytes>();
        // `declared` is already known to be within max_size, so reserving it bounds the
        // allocation, and often the buffer never has to grow.
        if (declared > 0)
            call->secret->reserve(static_cast<std::size_t>(declared));
        read_secret(std::move(call));
        return;
    }
    // The command is dispatched before any of the body is read and gets the BodyStream, which is
    // fed by read_body. Expired entries are pruned first, so m_streams only grows with the streams
    // still alive.
    if (is_command && content_type_of(request) != "application/json") {
        // A raw body goes to the command as it arrives (a save writes it out meanwhile).
        call->stream = std::make_shared<BodyStream>();
        std::erase_if(m_streams, [](const std::weak_ptr<BodyStream>& open) { return open.expired(); });
        m_streams.push_back(call->stream);
        dispatch(*call);
    } else if (declared > 0) {
        // Buffered bodies are for JSON commands and all shell operations; reserving the declared
        // size avoids regrowth while the chunks are appended.
        call->body.reserve(static_cast<std::size_t>(declared));
    }
    read_body(std::move(call));
}

// Signing commands' bodies are small: a path and a password.
constexpr std::size_t secret_chunk = 16 << 10;

// A secret body is read straight into its own buffer, which grows (when it must) through an
// allocator that wipes what it leaves: no chunk of it sits anywhere else.
void GtkShell::read_secret(std::unique_ptr<PendingCall> call)
{
    // With no body, the command receives an empty secret buffer.
    if (!call->body_stream) {
        dispatch(*call);
        return;
    }
    SecretBytes& body = *call->secret;
    const std::size_t filled = body.size();
    // For example, with filled at 0 the buffer becomes 16384 bytes. If the read returns 300,
    // secret_chunk_read trims it to 300.
    body.resize(filled + secret_chunk);
    GInputStream* stream = call->body_stream.get();
    GCancellable* cancellable = call->cancellable.get();
    // release() hands ownership to the callback as a raw pointer; secret_chunk_read takes it back
    // into a unique_ptr.
    g_input_stream_read_async(stream, body.data() + filled, secret_chunk, G_PRIORITY_DEFAULT, cancellable, &GtkShell::secret_chunk_read, call.release());
}

// Handles one read of a secret body. It trims the buffer to the bytes received, then answers an
// error, refuses an oversize body, dispatches at end of stream, or asks for the next chunk.
void GtkShell::secret_chunk_read(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    SecretBytes& body = *call->secret;
    // This relies on read_secret having grown the buffer by exactly secret_chunk before the read.
    const std::size_t filled = body.size() - secret_chunk;
    // An error (negative n) or the end of the stream (zero) trims the buffer back to what it held
    // before this read.
    body.resize(n > 0 ? filled + static_cast<std::size_t>(n) : filled);
    GtkShell* shell = call->shell;
    guarded("answering a page call", [&] {
        // A cancelled read gets no answer, since the shell is going away. The request is still
        // released when `call` is destroyed.
        if (n < 0) {
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            std::string message = fmt::format("could not read the request: {}", error->message);
            if (!cancelled)
                finish_text(call->request.get(), 400, "application/json", to_js(Json(message)));
            return;
        }
        // The limit is checked after every chunk. For example, with max_size 1000, chunks of 800
        // and 300 bring the size to 1100 and get a 413.
        if (body.size() > call->max_size) {
            finish_text(call->request.get(), 413, "application/json", to_js(Json(body_too_large_message(call->name, call->max_size))));
            return;
        }
        if (n == 0)
            shell->dispatch(*call);
        else
            shell->read_secret(std::move(call));
    });
    g_clear_error(&error);
}

// "/" serves "/index.html". Any other path is unescaped and looked up among the compiled-in files,
// and only names ending in .html get the content security policy.
void GtkShell::serve_page_file(WebKitURISchemeRequest* request, const std::string& path)
{
    // For example, "/fonts/a%20b.ttf" is looked up as "/fonts/a b.ttf".
    std::string file = path == "/" ? "/index.html" : uri_unescape(path);
    GBytes* bytes = page_resources::lookup(file);
    if (bytes == nullptr) {
        finish_text(request, 404, "text/plain; charset=utf-8", fmt::format("{} not found", file));
        return;
    }
    finish_with(request, 200, content_type_for(file), bytes, file.ends_with(".html"));
    // Drops the reference that lookup returned; the response's stream keeps its own.
    g_bytes_unref(bytes);
}

// Each read asks for up to body_chunk (1 MiB); body_chunk_read calls back here until the stream
// ends.
void GtkShell::read_body(std::unique_ptr<PendingCall> call)
{
    if (!call->body_stream) {
        body_complete(std::move(call));
        return;
    }
    GInputStream* stream = call->body_stream.get();
    GCancellable* cancellable = call->cancellable.get();
    g_input_stream_read_bytes_async(stream, body_chunk, G_PRIORITY_DEFAULT, cancellable, &GtkShell::body_chunk_read, call.release());
}

// At the end of the body, a streamed call has already been dispatched, so its stream is only
// ended. A buffered call is dispatched now, with its whole body.
void GtkShell::body_complete(std::unique_ptr<PendingCall> call)
{
    if (call->stream)
        call->stream->end();
    else
        dispatch(*call);
}

// Handles one chunk of a streamed or buffered body. It pushes or appends the chunk and asks for
// the next one, and it turns read errors and exceptions into answers.
void GtkShell::body_chunk_read(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // A null chunk means the read failed; the error is copied into `message` before it is freed.
    if (chunk == nullptr) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        std::string message = fmt::format("could not read the request: {}", error->message);
        g_clear_error(&error);
        guarded("answering a page call", [&] {
            // A streamed call's command was already dispatched, so it learns of the failure
            // through its stream. A buffered call gets a 400, except when the read was cancelled.
            if (call->stream)
                call->stream->fail(message);  // the command answers
            else if (!cancelled)
                finish_text(call->request.get(), 400, "application/json", to_js(Json(message)));
        });
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    // `owner` holds the chunk's reference. A pushed BodyChunk keeps the bytes alive without a
    // copy; otherwise the chunk is freed when `owner` goes out of scope.
    auto owner = std::shared_ptr<const void>(chunk, [](const void* held) { g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(held))); });
    GtkShell* shell = call->shell;
    try {
        // A zero-length chunk marks the end of the body.
        if (size == 0) {
            shell->body_complete(std::move(call));
            return;
        }
        // Buffered bodies are checked as they grow. For example, 900 bytes held plus a 200-byte
        // chunk against a max_size of 1000 gets a 413.
        if (!call->stream && call->body.size() + size > call->max_size) {
            finish_text(call->request.get(), 413, "application/json", to_js(Json(body_too_large_message(call->name, call->max_size))));
            return;
        }
        if (call->stream) {
            // Nobody reads a body whose command has answered already; it is let go.
            if (call->stream.use_count() > 1)
                call->stream->push(BodyChunk(std::move(owner), std::span<const std::uint8_t>(bytes, size)));
        } else {
            call->body.insert(call->body.end(), bytes, bytes + size);
        }
        shell->read_body(std::move(call));
    } catch (const std::exception& failure) {
        // Out of memory for the body, most likely: the call fails, the app goes on.
        std::string message = fmt::format("could not take the request: {}", failure.what());
        guarded("answering a page call", [&] {
            // `call` may already have been moved into body_complete or read_body when the
            // exception was thrown, hence the null checks.
            if (call && call->stream)
                call->stream->fail(message);
            else if (call && call->request)
                finish_text(call->request.get(), 500, "application/json", to_js(Json(message)));
        });
    }
}

// Turns a finished PendingCall into a Request and a ReplyFn. Shell operations need a JSON object
// body and go to shell_operation; commands also get the HTTP headers and go to m_handler.
// Exceptions from either become an ErrorReply.
void GtkShell::dispatch(PendingCall& call)
{
    std::string content_type = content_type_of(call.request.get());
    // These are new references, so the reply outlives the PendingCall, which the read callbacks
    // destroy when they return.
    ReplyFn reply = make_reply(GObjectPtr<WebKitURISchemeRequest>::ref(call.request.get()), GObjectPtr<GCancellable>::ref(call.cancellable.get()));

    Request request;
    request.command = call.name;
    if (call.shell_op) {
        // With exceptions off, bad JSON gives a discarded value. An empty body also fails here:
        // "[1]" is refused as not an object, and so is "".
        Json args = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
        if (args.is_discarded() || !args.is_object())
            return reply(ErrorReply{fmt::format("invalid args for command `{}`: the body is not a JSON object", call.name)});
        request.body = std::move(args);
        try {
            shell_operation(std::move(request), reply);
        } catch (const std::exception& error) {
            reply(ErrorReply{fmt::format("{} failed: {}", call.name, error.what())});
        }
        return;
    }

    if (SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(call.request.get())) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            request.headers.set(name, value);
    }
    // The body form is chosen in this order: secret, stream, parsed JSON, then raw bytes.
    if (call.secret) {
        request.body = std::shared_ptr<const SecretBytes>(std::move(call.secret));
    } else if (call.stream) {
        request.body = call.stream;
    } else if (content_type == "application/json") {
        // An empty JSON body counts as {}, so commands without arguments can send nothing.
        Json args = call.body.empty() ? Json::object() : Json::parse(call.body.begin(), call.body.end(), nullptr, false);
        if (args.is_discarded())
            return reply(ErrorReply{fmt::format("invalid args for command `{}`: the body is not JSON", call.name)});
        request.body = std::move(args);
    } else {
        // Any other content type hands the command the raw bytes, moved out of the call.
        request.body = std::move(call.body);
    }
    // A command that throws has failed: the page hears so, and the exception goes no further.
    try {
        // An unset handler, or a handler that reports the name as unknown, gets the
        // unknown-command message. Any other result leaves the answer to the handler through
        // `reply`.
        if (!m_handler || m_handler(std::move(request), reply) == Dispatch::Unknown)
            reply(ErrorReply{unknown_command_message(call.name)});
    } catch (const std::exception& error) {
        reply(ErrorReply{fmt::format("{} failed: {}", call.name, error.what())});
    }
}

// Runs one of the shell's own operations by name. Each one checks its arguments and replies with
// an ErrorReply when they are missing or wrong, and any unknown name gets the unknown-command
// message.
void GtkShell::shell_operation(Request&& request, const ReplyFn& reply)
{
    const std::string& op = request.command;
    if (op == "open_dialog" || op == "save_dialog") {
        auto args = dialog_args(request);
        if (!args)
            return reply(ErrorReply{args.error()});
        file_dialog(op == "save_dialog", *args, reply);
    } else if (op == "reveal") {
        auto path = path_arg(request, "path");
        if (!path)
            return reply(ErrorReply{path.error()});
        reveal(*path, reply);
    } else if (op == "open_url") {
        auto url = string_arg(request, "url");
        if (!url)
            return reply(ErrorReply{url.error()});
        if (!(url->starts_with("https://") || url->starts_with("http://") || url->starts_with("mailto:")))
            return reply(ErrorReply{"only web and mail addresses can be opened"});
        // The reply does not wait to learn whether opening the address worked.
        open_external(*url);
        reply(JsonReply{nullptr});
    } else if (op == "listen" || op == "unlisten") {
        auto event = string_arg(request, "event");
        if (!event)
            return reply(ErrorReply{event.error()});
        if (op == "listen")
            page_listens(*event);
        else
            page_stops_listening(*event);
        reply(JsonReply{nullptr});
    } else if (op == "close_window") {
        reply(JsonReply{nullptr});
        // After the reply has gone out: destroying the view cancels what it still loads.
        g_idle_add_once([](gpointer data) { guarded("closing the window", [&] { static_cast<GtkShell*>(data)->close_for_good(); }); }, this);
    } else {
        reply(ErrorReply{unknown_command_message(op)});
    }
}

}  // namespace quiverly::shell::gtk
