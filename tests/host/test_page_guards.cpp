// The window's decisions about its page: closing (CloseVeto) and crashes (CrashGuard).
#include <gtest/gtest.h>

#include "shell/close_veto.hpp"
#include "shell/crash_guard.hpp"

using quiverly::shell::CloseVeto;
using Action = CloseVeto::Action;
using namespace std::chrono_literals;

namespace {

const CloseVeto::Clock::time_point t0{};

// A request whose ping went out at t0 and is still unanswered.
CloseVeto pinged()
{
    CloseVeto veto;
    EXPECT_EQ(veto.requested(t0), Action::AskPage);
    EXPECT_EQ(veto.tick(t0), Action::Ping);
    return veto;
}

TEST(CloseVeto, ThePageDecides)
{
    CloseVeto veto = pinged();
    EXPECT_EQ(veto.ping_answered(), Action::None);
    EXPECT_EQ(veto.page_answered(false), Action::None);
    EXPECT_FALSE(veto.pending());
    EXPECT_EQ(veto.requested(t0 + 1s), Action::AskPage);
    EXPECT_EQ(veto.page_answered(true), Action::Close);
    // A late answer to a request already settled changes nothing.
    EXPECT_EQ(veto.page_answered(true), Action::None);
}

TEST(CloseVeto, APageShowingAQuestionIsWaitedForHoweverLong)
{
    CloseVeto veto = pinged();
    veto.question_shown();
    EXPECT_EQ(veto.tick(t0 + 4s), Action::None);
    EXPECT_EQ(veto.tick(t0 + 5s), Action::NoteQuestion);
    for (auto t = 6s; t < 600s; t += 1s)
        ASSERT_EQ(veto.tick(t0 + t), Action::None);
    EXPECT_EQ(veto.requested(t0 + 600s), Action::None);
    // Once answered, the page runs again and gives its own answer.
    EXPECT_EQ(veto.ping_answered(), Action::None);
    veto.question_closed();  // told late, or never: the answered ping said as much
    EXPECT_EQ(veto.page_answered(false), Action::None);
}

TEST(CloseVeto, APageThatRunsAgainIsNoLongerHeldByItsQuestion)
{
    CloseVeto veto = pinged();
    veto.question_shown();
    EXPECT_EQ(veto.ping_answered(), Action::None);
    EXPECT_EQ(veto.tick(t0 + 6s), Action::Ping);
    EXPECT_EQ(veto.tick(t0 + 11s), Action::AskUser);
}

TEST(CloseVeto, ASlowPageThatStillRunsIsWaitedFor)
{
    CloseVeto veto = pinged();
    EXPECT_EQ(veto.tick(t0 + 4s), Action::None);
    EXPECT_EQ(veto.ping_answered(), Action::None);
    EXPECT_EQ(veto.tick(t0 + 5s), Action::Ping);
    EXPECT_EQ(veto.tick(t0 + 9s), Action::None);
    EXPECT_EQ(veto.ping_answered(), Action::None);
}

TEST(CloseVeto, AHungPageIsClosedOnlyWhenTheUserSaysSo)
{
    CloseVeto veto = pinged();
    EXPECT_EQ(veto.tick(t0 + 4s), Action::None);
    EXPECT_EQ(veto.tick(t0 + 5s), Action::AskUser);
    EXPECT_TRUE(veto.asking_user());
    EXPECT_EQ(veto.tick(t0 + 6s), Action::None);  // asked once, not again while it shows
    EXPECT_EQ(veto.user_answered(true), Action::Close);
    EXPECT_FALSE(veto.pending());
}

TEST(CloseVeto, WaitingKeepsTheWindowUntilTheUserAsksAgain)
{
    CloseVeto veto = pinged();
    EXPECT_EQ(veto.tick(t0 + 5s), Action::AskUser);
    EXPECT_EQ(veto.user_answered(false), Action::None);
    for (auto t = 6s; t < 60s; t += 1s)
        ASSERT_EQ(veto.tick(t0 + t), Action::None);
    EXPECT_EQ(veto.requested(t0 + 60s), Action::AskUser);
    EXPECT_EQ(veto.user_answered(true), Action::Close);
}

TEST(CloseVeto, APageThatComesBackTakesTheQuestionDownAndAnswersItself)
{
    CloseVeto veto = pinged();
    EXPECT_EQ(veto.tick(t0 + 5s), Action::AskUser);
    EXPECT_EQ(veto.ping_answered(), Action::DismissQuestion);
    EXPECT_FALSE(veto.asking_user());
    EXPECT_EQ(veto.page_answered(false), Action::None);
    // The question's late answer finds nothing to close.
    EXPECT_EQ(veto.user_answered(true), Action::None);
}

}  // namespace


namespace {

using quiverly::shell::CrashGuard;

TEST(CrashGuard, ReloadsUntilCrashesComeTooFast)
{
    CrashGuard guard;
    const CrashGuard::Clock::time_point t{};
    EXPECT_EQ(guard.crashed(t), CrashGuard::Decision::Reload);
    EXPECT_EQ(guard.crashed(t + 10s), CrashGuard::Decision::Reload);
    EXPECT_EQ(guard.crashed(t + 20s), CrashGuard::Decision::GiveUp);

    // Crashes far apart never add up.
    CrashGuard spread;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(spread.crashed(t + i * 45s), CrashGuard::Decision::Reload) << i;
}

}  // namespace
