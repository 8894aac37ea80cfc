// What to do when the page's process dies: plain logic that gtk_window.cpp drives. A crash
// is reported, not hidden: the page comes back once with a message saying what happened,
// and after repeated crashes in a short time it stays down, so a document that crashes
// it can't start a loop.
#pragma once

#include <chrono>
#include <deque>

namespace quiverly::shell {

class CrashGuard {
public:
    using Clock = std::chrono::steady_clock;
    // This many crashes within `window` and the page is not loaded again.
    static constexpr int crashes_to_give_up = 3;
    static constexpr Clock::duration window = std::chrono::seconds(60);

    enum class Decision { Reload, GiveUp };

    Decision crashed(Clock::time_point now);

private:
    std::deque<Clock::time_point> m_recent;
};

}  // namespace quiverly::shell
