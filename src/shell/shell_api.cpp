/*
 * Shared helpers for the shell's command handling. A thread-safe BodyStream queue hands request
 * body chunks from a producer to a consumer. The *_arg functions read typed arguments from a
 * request's JSON object body and report problems in one message format, and dialog_args builds on
 * them to decode the file dialog options. The remaining free functions match a caller's addresses
 * against app_origin, build window titles and error messages, clear memory, and check that a file
 * path is valid UTF-8 before it reaches a page.
 */
#include <cstring>
#include "shell/shell.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace quiverly::shell {

namespace {

// Only ASCII letters are folded, so non-ASCII bytes must match exactly and a multi-byte character
// is never treated as equal to a different one.
bool iequals(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string arg_error(const Request& request, std::string_view name, std::string_view why)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", name, request.command, why);
}

// The named argument's JSON value, or a message naming what is wrong.
std::expected<const Json*, std::string> named(const Request& request, std::string_view name)
{
    const auto* args = std::get_if<Json>(&request.body);
    if (args == nullptr || !args->is_object())
        return std::unexpected(arg_error(request, name, "command arguments must be a JSON object"));
    auto it = args->find(std::string(name));
    if (it == args->end())
        return std::unexpected(arg_error(request, name, fmt::format("missing required key {}", name)));
    return &*it;
}

}  // namespace

// A chunk pushed after end() or fail() is dropped without notice, so a late producer can't add to
// a finished body.
void BodyStream::push(BodyChunk chunk)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_failure)
            return;
        m_chunks.push_back(std::move(chunk));
    }
    m_changed.notify_all();
}

// A failure that is already set still wins over the end flag in next(), because next() checks
// m_failure first.
void BodyStream::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

void BodyStream::fail(std::string message)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_failure)
            return;
        m_failure = std::move(message);
    }
    m_changed.notify_all();
}

// Blocks until a chunk, the end or a failure arrives. A failure is reported even while chunks are
// still queued. An empty optional means the stream ended and every chunk has been taken.
std::expected<std::optional<BodyChunk>, std::string> BodyStream::next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_chunks.empty() || m_ended || m_failure; });
    if (m_failure)
        return std::unexpected(*m_failure);
    if (m_chunks.empty())
        return std::nullopt;
    BodyChunk chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    return chunk;
}

// Drains the stream into one buffer. One failure discards everything read so far, so the caller
// gets all the bytes or only the error.
std::expected<Bytes, std::string> BodyStream::rest()
{
    Bytes all;
    for (;;) {
        auto chunk = next();
        if (!chunk)
            return std::unexpected(chunk.error());
        if (!*chunk)
            return all;
        auto bytes = (*chunk)->bytes();
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
}

// set appends and never replaces, so repeated names are all kept and find returns the one added
// first.
void Headers::set(std::string name, std::string value) { m_entries.emplace_back(std::move(name), std::move(value)); }

const std::string* Headers::find(std::string_view name) const
{
    for (const auto& [key, value] : m_entries)
        if (iequals(key, name))
            return &value;
    return nullptr;
}

std::expected<std::string, std::string> string_arg(const Request& request, std::string_view name)
{
    auto value = named(request, name);
    if (!value)
        return std::unexpected(value.error());
    if (!(*value)->is_string())
        return std::unexpected(arg_error(request, name, fmt::format("invalid type: {}, expected a string", (*value)->type_name())));
    return (*value)->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Request& request, std::string_view name)
{
    auto value = named(request, name);
    if (!value)
        return std::unexpected(value.error());
    if (!(*value)->is_boolean())
        return std::unexpected(arg_error(request, name, fmt::format("invalid type: {}, expected a boolean", (*value)->type_name())));
    return (*value)->get<bool>();
}

// An error from string_arg passes through unchanged. A NUL is refused because the path could be
// cut short once it is handed on as a C string.
std::expected<std::string, std::string> path_arg(const Request& request, std::string_view name)
{
    auto path = string_arg(request, name);
    if (path && path->find('\0') != std::string::npos)
        return std::unexpected(arg_error(request, name, "a path can't contain a NUL character"));
    return path;
}

// A missing or null key means no path. If the body isn't a JSON object, control falls to path_arg
// so the caller gets the usual "must be a JSON object" error.
std::expected<std::optional<std::string>, std::string> optional_path_arg(const Request& request, std::string_view name)
{
    const auto* args = std::get_if<Json>(&request.body);
    if (args != nullptr && args->is_object()) {
        auto it = args->find(std::string(name));
        if (it == args->end() || it->is_null())
            return std::nullopt;
    }
    return path_arg(request, name);
}

std::expected<DialogArgs, std::string> dialog_args(const Request& request)
{
    DialogArgs out;
    auto default_path = optional_path_arg(request, "defaultPath");
    if (!default_path)
        return std::unexpected(default_path.error());
    out.default_path = std::move(*default_path);

    // This line is reached only when the body is a JSON object; any other body already failed in
    // optional_path_arg, so std::get can't throw here.
    const Json& args = std::get<Json>(request.body);
    if (auto multiple = args.find("multiple"); multiple != args.end() && !multiple->is_null()) {
        auto decoded = bool_arg(request, "multiple");
        if (!decoded)
            return std::unexpected(decoded.error());
        out.multiple = *decoded;
    }
    auto filters = args.find("filters");
    if (filters == args.end() || filters->is_null())
        return out;
    auto wrong = [&](std::string_view what) {
        return std::unexpected(arg_error(request, "filters", fmt::format("{}, expected a list of {{name, extensions}}", what)));
    };
    if (!filters->is_array())
        return wrong(fmt::format("invalid type: {}", filters->type_name()));
    for (const auto& filter : *filters) {
        if (!filter.is_object())
            return wrong(fmt::format("a filter of type {}", filter.type_name()));
        DialogFilter decoded;
        auto name = filter.find("name");
        if (name != filter.end() && !name->is_string())
            return wrong(fmt::format("a filter name of type {}", name->type_name()));
        // A filter without a name is called "Files", but its extensions key must be present and
        // must be an array.
        decoded.name = name == filter.end() ? "Files" : name->get<std::string>();
        auto extensions = filter.find("extensions");
        if (extensions == filter.end() || !extensions->is_array())
            return wrong("a filter without a list of extensions");
        for (const auto& ext : *extensions) {
            if (!ext.is_string())
                return wrong(fmt::format("an extension of type {}", ext.type_name()));
            decoded.extensions.push_back(ext.get<std::string>());
        }
        out.filters.push_back(std::move(decoded));
    }
    return out;
}

// Tries the open document's folder first, then the documents folder, then home. For "/a.pdf" the
// slash is at 0, so the folder is "/". A path with no slash skips straight to the documents
// folder.
std::string open_dialog_folder(const std::optional<std::string>& document_path, const std::optional<std::string>& documents_folder,
    const std::string& home, const std::function<bool(const std::string&)>& is_folder)
{
    if (document_path) {
        auto slash = document_path->find_last_of('/');
        if (slash != std::string::npos) {
            std::string folder = slash == 0 ? "/" : document_path->substr(0, slash);
            if (is_folder(folder))
                return folder;
        }
    }
    if (documents_folder && !documents_folder->empty() && is_folder(*documents_folder))
        return *documents_folder;
    return home;
}

bool call_is_trusted(std::string_view view_uri, const char* origin_header)
{
    // app_origin must be followed by '/', so app_origin + "x/…" is refused even though it starts
    // with the same text. When there is no Origin header, the view's URI alone decides.
    if (!view_uri.starts_with(app_origin) || view_uri.size() == app_origin.size() || view_uri[app_origin.size()] != '/')
        return false;
    return origin_header == nullptr || std::string_view(origin_header) == app_origin;
}

std::string unknown_command_message(std::string_view command) { return fmt::format("command {} not found", command); }

std::string window_title(std::string_view page_title, std::string_view product_name)
{
    // Controls (below 0x20, and 0x7f) become spaces. Past 200 bytes the cut moves back to a lead
    // byte: a 3-byte character at 199–201 has a continuation byte at 200, so the title keeps 199
    // bytes.
    static constexpr std::size_t most = 200;
    if (page_title.empty())
        return std::string(product_name);
    std::string title;
    title.reserve(std::min(page_title.size(), most));
    for (char c : page_title) {
        auto byte = static_cast<unsigned char>(c);
        title.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
    }
    if (title.size() > most) {
        std::size_t cut = most;
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
            --cut;
        title.resize(cut);
    }
    return title;
}

// On Windows the writes go through a volatile pointer, so the compiler can't remove them as dead
// stores just before the memory is freed.
void wipe_memory(void* data, std::size_t size) noexcept
{
#if defined(_WIN32)
    volatile unsigned char* byte = static_cast<volatile unsigned char*>(data);
    while (size-- > 0)
        *byte++ = 0;
#else
    ::explicit_bzero(data, size);
#endif
}

std::string body_too_large_message(std::string_view command, std::uint64_t max_size)
{
    // The shift turns bytes into whole MiB, rounding down: 5 MiB plus 1 byte shows as 5.
    return fmt::format("{}: the request is larger than the {} MB this command takes", command, max_size >> 20);
}

std::expected<std::string, std::string> page_path(std::string_view system_path)
{
    // Each byte that doesn't start a valid sequence shows as U+FFFD.
    std::string shown;
    bool valid = true;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(system_path[i]); };
    for (std::size_t i = 0; i < system_path.size();) {
        unsigned char first = byte(i);
        // Lead bytes C0, C1 and F5–FF get width 0 and are refused. The checks below also refuse
        // overlong E0/F0 forms, the surrogates after ED, and code points past U+10FFFF after F4.
        std::size_t width = first < 0x80 ? 1 : first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3 : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
        bool ok = width > 0 && i + width <= system_path.size();
        for (std::size_t k = 1; ok && k < width; ++k)
            ok = (byte(i + k) & 0xC0) == 0x80;
        if (ok && width == 3)
            ok = !(first == 0xE0 && byte(i + 1) < 0xA0) && !(first == 0xED && byte(i + 1) > 0x9F);
        if (ok && width == 4)
            ok = !(first == 0xF0 && byte(i + 1) < 0x90) && !(first == 0xF4 && byte(i + 1) > 0x8F);
        if (!ok) {
            valid = false;
            shown += "\uFFFD";
            ++i;
            continue;
        }
        shown.append(system_path.substr(i, width));
        i += width;
    }
    if (valid)
        return std::string(system_path);
    return std::unexpected(fmt::format("{}: the file name isn't valid UTF-8, which Quiverly can't use; rename the file and try again", shown));
}

}  // namespace quiverly::shell
