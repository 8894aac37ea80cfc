// What the window does while a close request waits for the page's answer: plain logic that
// gtk_window.cpp drives. The window closes without the page's answer only when the page is
// hung, and then only when the user says so; while the page shows a question of its own, or
// is merely slow, it waits.
#pragma once

#include <chrono>
#include <optional>

namespace quiverly::shell {

class CloseVeto {
public:
    using Clock = std::chrono::steady_clock;
    // A page that leaves a ping unanswered this long, with no question of its own on
    // screen, is taken for hung.
    static constexpr Clock::duration hung_after = std::chrono::seconds(5);

    enum class Action {
        None,
        AskPage,          // ask the page whether the window may close
        Ping,             // check that the page still runs its scripts
        AskUser,          // show the native "isn't responding" question
        DismissQuestion,  // the page came back: take the native question down
        NoteQuestion,     // the page is asking the user something: say why nothing happens yet
        Close,            // close the window for good
    };

    // The user asked to close the window (again).
    Action requested(Clock::time_point now);
    // Called about once a second while a request is pending.
    Action tick(Clock::time_point now);
    Action ping_answered();
    void question_shown() { ++m_questions; }
    void question_closed()
    {
        if (m_questions > 0)
            --m_questions;
    }
    // The page's answer: true lets the window close. Any native question goes down with it.
    Action page_answered(bool may_close);
    // The answer to the native question.
    Action user_answered(bool close_anyway);

    [[nodiscard]] bool pending() const { return m_pending; }
    [[nodiscard]] bool asking_user() const { return m_asking_user; }

private:
    [[nodiscard]] bool hung(Clock::time_point now) const;

    bool m_pending = false;
    std::optional<Clock::time_point> m_ping_sent;
    int m_questions = 0;
    bool m_asking_user = false;
    bool m_user_waits = false;
    bool m_noted_question = false;
};

}  // namespace quiverly::shell
