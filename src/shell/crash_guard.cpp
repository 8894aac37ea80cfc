/*
 * Keeps the times of crashes from the last 60 seconds; the third one within that span gives up,
 * and any earlier one reloads.
 */
#include "shell/crash_guard.hpp"

namespace quiverly::shell {

CrashGuard::Decision CrashGuard::crashed(Clock::time_point now)
{
    while (!m_recent.empty() && now - m_recent.front() >= window)
        m_recent.pop_front();
    m_recent.push_back(now);
    return static_cast<int>(m_recent.size()) >= crashes_to_give_up ? Decision::GiveUp : Decision::Reload;
}

}  // namespace quiverly::shell
