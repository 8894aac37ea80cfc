// Events to the page: named, with a JSON payload, in the order they are sent, each held
// until the page listens for its name.
#include "shell/gtk_shell.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace quiverly::shell::gtk {

// Marks the page as hosted and queues events until the page's own dispatcher takes over.
const char* const bootstrap_script = R"JS(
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

bool GtkShell::emit(std::string_view event, const Json& payload)
{
    if (m_window_gone)
        return false;
    std::string name(event);
    std::string json = to_js(payload);
    // Until the page listens for the event (it may still be loading, or loading again after
    // a crash), the event waits here: a document handed over meanwhile must not be lost.
    if (m_view == nullptr || !m_listening.contains(name)) {
        if (m_held.size() == max_held_events) {
            std::fprintf(stderr, "Quiverly: too many events wait for the page; dropping a %s event\n", m_held.front().first.c_str());
            m_held.pop_front();
        }
        m_held.emplace_back(std::move(name), std::move(json));
        return true;
    }
    deliver(name, json);
    return true;
}

void GtkShell::deliver(const std::string& event, const std::string& payload_json)
{
    std::string script = fmt::format("window.__quiverly && window.__quiverly.dispatch({}, {})", to_js(Json(event)), payload_json);
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::page_listens(const std::string& event)
{
    m_listening.insert(event);
    if (m_view == nullptr)
        return;
    // Held events of this name go out in the order they were sent; the others keep waiting.
    std::deque<std::pair<std::string, std::string>> still_held;
    for (auto& held : m_held) {
        if (held.first == event)
            deliver(held.first, held.second);
        else
            still_held.push_back(std::move(held));
    }
    m_held = std::move(still_held);
}

void GtkShell::page_stops_listening(const std::string& event) { m_listening.erase(event); }

void GtkShell::page_unloaded()
{
    m_listening.clear();
    // What the page held in the host (opened identities, say) is no longer anyone's.
    if (m_run_event)
        m_run_event(RunEvent::PageUnloaded);
    // A body the page was still sending won't come now; the command waiting for it fails.
    for (const auto& open : m_streams)
        if (auto stream = open.lock())
            stream->fail("the page went away before the whole file arrived");
}

}  // namespace quiverly::shell::gtk
