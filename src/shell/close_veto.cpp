/*
 * Tracks one pending close request and returns, from each call, the Action the window should take.
 * requested() starts a request by asking the page, and tick() sends a ping. Once that ping stays
 * unanswered for hung_after with no page question counted, tick() asks the user. ping_answered,
 * page_answered and user_answered settle the native question or the request.
 */
#include "shell/close_veto.hpp"

namespace quiverly::shell {

// Example: a ping sent at t=0, checked at t=5s while m_questions is 0, counts as hung; with a
// question showing it never does.
bool CloseVeto::hung(Clock::time_point now) const { return m_ping_sent && now - *m_ping_sent >= hung_after && m_questions == 0; }

CloseVeto::Action CloseVeto::requested(Clock::time_point now)
{
    // A new request resets its own state but keeps m_questions, which counts questions across
    // requests.
    if (!m_pending) {
        m_pending = true;
        m_ping_sent.reset();
        m_asking_user = false;
        m_user_waits = false;
        m_noted_question = false;
        return Action::AskPage;
    }
    // Asked again while the page is still hung: the user gets the question again, even
    // after choosing to wait.
    m_user_waits = false;
    if (hung(now) && !m_asking_user) {
        m_asking_user = true;
        return Action::AskUser;
    }
    return Action::None;
}

CloseVeto::Action CloseVeto::tick(Clock::time_point now)
{
    if (!m_pending)
        return Action::None;
    if (!m_ping_sent) {
        m_ping_sent = now;
        return Action::Ping;
    }
    if (hung(now) && !m_asking_user && !m_user_waits) {
        m_asking_user = true;
        return Action::AskUser;
    }
    // While a page question holds things up, the note is shown only once per request, since only a
    // new request clears m_noted_question.
    if (m_questions > 0 && now - *m_ping_sent >= hung_after && !m_noted_question) {
        m_noted_question = true;
        return Action::NoteQuestion;
    }
    return Action::None;
}

CloseVeto::Action CloseVeto::ping_answered()
{
    // The page ran a script, so no question of its own holds it any more.
    m_questions = 0;
    // With no ping outstanding, the next tick sends a fresh one, so timing toward hung starts
    // over.
    m_ping_sent.reset();
    m_user_waits = false;
    if (m_asking_user) {
        m_asking_user = false;
        return Action::DismissQuestion;
    }
    return Action::None;
}

CloseVeto::Action CloseVeto::page_answered(bool may_close)
{
    if (!m_pending)
        return Action::None;
    m_pending = false;
    m_asking_user = false;
    m_ping_sent.reset();
    // The request ends even when the page refuses, so a later close starts again with AskPage.
    return may_close ? Action::Close : Action::None;
}

CloseVeto::Action CloseVeto::user_answered(bool close_anyway)
{
    m_asking_user = false;
    if (!m_pending)
        return Action::None;
    if (close_anyway) {
        m_pending = false;
        return Action::Close;
    }
    // The page stays hung, so without this flag every tick would ask again; only a new request or
    // an answered ping clears it.
    m_user_waits = true;
    return Action::None;
}

}  // namespace quiverly::shell
