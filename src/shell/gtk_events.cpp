// Events to the page: named, with a JSON payload, in the order they are sent.
#include "shell/gtk_shell.hpp"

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
    if (m_view == nullptr)
        return false;
    std::string script = fmt::format("window.__quiverly && window.__quiverly.dispatch({}, {})", to_js(Json(std::string(event))), to_js(payload));
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

}  // namespace quiverly::shell::gtk
