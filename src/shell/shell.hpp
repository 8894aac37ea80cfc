// The web-view shell as the rest of the host sees it: plain C++, no GTK or WebKit.
// One implementation lives in the gtk_*.cpp files; tests drive the pieces above it directly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quiverly::shell {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

// Request headers; names are compared without regard to ASCII case.
class Headers {
public:
    void set(std::string name, std::string value);
    // The first value stored under the name, if any.
    [[nodiscard]] const std::string* find(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// A piece of a raw body, kept alive by whatever owns it (no copy of what the web view
// handed over).
class BodyChunk {
public:
    BodyChunk(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes) : m_owner(std::move(owner)), m_bytes(bytes) {}
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    std::shared_ptr<const void> m_owner;
    std::span<const std::uint8_t> m_bytes;
};

// A raw body as it arrives, so a command can write it out while the rest is on its way.
// The shell pushes on the main thread; a command reads on a thread of its own (reading on
// the main thread would wait for what only the main thread can bring).
class BodyStream {
public:
    // The shell's side.
    void push(BodyChunk chunk);
    void end();
    void fail(std::string message);

    // The reader's side: the next chunk, waiting for it; nothing once the body has ended;
    // the failure's text if it can't be read whole.
    std::expected<std::optional<BodyChunk>, std::string> next();
    // Everything that is left, at once.
    std::expected<Bytes, std::string> rest();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<BodyChunk> m_chunks;
    bool m_ended = false;
    std::optional<std::string> m_failure;
};

// Zeroes memory in a way the compiler may not leave out.
void wipe_memory(void* data, std::size_t size) noexcept;

// An allocator that zeroes what it gives back, for buffers that hold a secret: a buffer that
// grows leaves no copy behind in the memory it moved out of.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* data, std::size_t n) noexcept
    {
        wipe_memory(data, n * sizeof(T));
        std::allocator<T>().deallocate(data, n);
    }
    template <class U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept
    {
        return true;
    }
};

// Bytes that hold a secret (a body carrying a password, or the password itself): wiped
// whenever they are freed. A vector, not a string, so nothing sits in a small-string buffer.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A call from the page: a command name, a body (JSON arguments, raw bytes, raw bytes still
// arriving, or a JSON body that carries a secret, unparsed) and headers. The shell streams
// raw bodies of commands.
struct Request {
    std::string command;
    std::variant<Json, Bytes, std::shared_ptr<BodyStream>, std::shared_ptr<const SecretBytes>> body;
    Headers headers;
};

// What the shell must know of a command's body before it reads it.
struct BodyRules {
    // A body declared (or found) larger than this is refused before it is read.
    std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max();
    // The body carries a secret: it is read into memory that is wiped when freed, with no
    // other copy, and given to the command unparsed, to parse without copies of its own.
    bool secret = false;
};
using BodyRulesFn = std::function<BodyRules(std::string_view command)>;

// "<command>: the request is larger than the <n> MB this command takes".
std::string body_too_large_message(std::string_view command, std::uint64_t max_size);

struct JsonReply {
    Json value;
};
struct BytesReply {
    Bytes bytes;
};
// An error reaches the page as a plain string; the page's promise rejects with it.
struct ErrorReply {
    std::string message;
};
using Reply = std::variant<JsonReply, BytesReply, ErrorReply>;

// Finishes one request. The shell honours the first call only; later calls are ignored.
using ReplyFn = std::function<void(Reply)>;

enum class Dispatch { Handled, Unknown };

// Called on the main thread for every page call. Synchronous commands call `reply`
// before returning; asynchronous ones keep it and call it later on the main thread.
using CommandHandler = std::function<Dispatch(Request&&, ReplyFn)>;

// Named-argument decoding: errors name the argument and the command.
std::expected<std::string, std::string> string_arg(const Request&, std::string_view name);
std::expected<bool, std::string> bool_arg(const Request&, std::string_view name);
// A file path: a string without NUL characters, which the system would cut the path at.
std::expected<std::string, std::string> path_arg(const Request&, std::string_view name);
// An argument that may be left out (or null): nothing then.
std::expected<std::optional<std::string>, std::string> optional_path_arg(const Request&, std::string_view name);

// The arguments of the shell's open and save dialogs: `defaultPath` (optional; for the open
// dialog, the document shown, whose folder it starts in), `filters`, an optional list of
// {name, extensions}, and `multiple` (optional, the open dialog only): several files may be
// chosen, and the answer is then a list of paths, empty when cancelled.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct DialogArgs {
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
    bool multiple = false;
};
std::expected<DialogArgs, std::string> dialog_args(const Request&);

// The folder the open dialog starts in: the one holding the document shown, while it is still
// a folder; else the user's documents folder (none where the desktop names none); else home.
std::string open_dialog_folder(const std::optional<std::string>& document_path, const std::optional<std::string>& documents_folder,
    const std::string& home, const std::function<bool(const std::string&)>& is_folder);

std::string unknown_command_message(std::string_view command);

// The window's title as the page names it (the document shown): the product's name while
// the page gives none, control characters shown as spaces, and at most 200 bytes, cut at a
// character's start.
std::string window_title(std::string_view page_title, std::string_view product_name);

// A path as the page can be given it. The system's names are bytes; the page's are JSON
// text, so a name that isn't UTF-8 can't travel exactly (turned into U+FFFD it would name
// another file, or none). Such a name is refused, with a message that shows it as well as
// it can be shown.
std::expected<std::string, std::string> page_path(std::string_view system_path);

// The page's origin: calls are honoured only from a view showing a page of this origin,
// and only when the request names no other origin.
inline constexpr std::string_view app_origin = "app://localhost";
bool call_is_trusted(std::string_view view_uri, const char* origin_header);

// PageUnloaded: the page is being replaced (a reload, or a new page after its process died);
// what it held in the host is no longer anyone's.
enum class RunEvent { Ready, Exit, PageUnloaded };

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// Built-in settings of one program; the shell takes them at construction.
struct Config {
    std::string app_id;
    std::string product_name;
    std::string version;
    WindowConfig window;
    // Under test automation the shell lets WebDriver create the view and, unless an
    // instance name is given, does not take part in single-instance hand-over.
    bool automation = false;
    // A separate single-instance group (its id gets this suffix); empty for the usual one.
    std::string instance;
};

using SecondInstanceFn = std::function<void(std::vector<std::string> args, std::string cwd)>;
using RunEventFn = std::function<void(RunEvent)>;
using SetupFn = std::function<std::expected<void, std::string>()>;

class Shell {
public:
    virtual ~Shell() = default;

    virtual void on_second_instance(SecondInstanceFn) = 0;
    virtual void on_run_event(RunEventFn) = 0;
    virtual void set_command_handler(CommandHandler) = 0;
    // How the bodies of commands are to be read; without it, every body is taken whole.
    virtual void set_body_rules(BodyRulesFn) = 0;
    virtual void set_setup_hook(SetupFn) = 0;

    // Sends a named event with a JSON payload to the page. Events wait, in order, until the
    // page listens for their name (it may be loading). False once the window is gone.
    virtual bool emit(std::string_view event, const Json& payload) = 0;
    // Restores the window with the label if minimised, focuses it and raises it.
    virtual bool present_window(std::string_view label) = 0;
    // Tells the user of a failure that has no page to show it (a native message box).
    virtual void show_error(std::string_view message) = 0;

    // Runs the event loop; returns the process's exit code.
    virtual int run(std::vector<std::string> args) = 0;
};

// The GTK and WebKitGTK shell (gtk_shell.cpp).
std::unique_ptr<Shell> create_shell(Config);

}  // namespace quiverly::shell
