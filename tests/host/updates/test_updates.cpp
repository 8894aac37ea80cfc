// The update manager: passes, status changes, progress, one pass at a time, installation.
#include <gtest/gtest.h>

#include "updater/install.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>

#include "feed_support.hpp"
#include "updates/updates.hpp"

using namespace quiverly::updates;
using namespace quiverly::updater;
using namespace quiverly::test;

// progress_step adds the chunk to count and returns a fraction only when there is one to publish;
// the caller keeps the last published value and passes it back in.
TEST(Progress, ThousandBytesInTenByteChunksPublishInFivePercentSteps)
{
    std::uint64_t count = 0;
    double last = 0;
    std::vector<double> published;
    for (int i = 0; i < 100; ++i) {
        if (auto p = progress_step(count, 10, 1000, last)) {
            published.push_back(*p);
            last = *p;
        }
    }
    // The first value comes at 50 of 1000 bytes; later ones advance by five or six hundredths and
    // end at exactly 1.0.
    const std::vector<double> expected = {0.05, 0.1, 0.16, 0.22, 0.27, 0.33, 0.39, 0.45, 0.51, 0.56, 0.62, 0.67, 0.73, 0.78, 0.84, 0.89, 0.95, 1.0};
    EXPECT_EQ(published, expected);

    std::uint64_t unknown = 0;
    // An unknown or zero total never publishes anything, but count still grows by the chunk on
    // each call: 10 + 10 gives 20.
    EXPECT_EQ(progress_step(unknown, 10, std::nullopt, 0), std::nullopt);
    EXPECT_EQ(progress_step(unknown, 10, 0, 0), std::nullopt);
    EXPECT_EQ(unknown, 20u);
}

TEST(Status, SerialisesFiveKeysInOrder)
{
    UpdateStatus empty;
    // Empty optionals serialise as null, and the keys keep the order current, state, latest,
    // error, progress.
    EXPECT_EQ(empty.to_json().dump(), R"({"current":"","state":"","latest":null,"error":null,"progress":null})");
    UpdateStatus ready{"0.2.0", "ready", "0.3.0", std::nullopt, 1.0};
    EXPECT_EQ(ready.to_json().dump(), R"({"current":"0.2.0","state":"ready","latest":"0.3.0","error":null,"progress":1.0})");
}

TEST(Environment, NoUpdateVariableCountsWhenPresentAndReadable)
{
    unsetenv("QUIVERLY_NO_UPDATE");
    EXPECT_FALSE(automatic_updates_disabled());
    setenv("QUIVERLY_NO_UPDATE", "", 1);
    // Any present value, even an empty one or "0", disables updates.
    EXPECT_TRUE(automatic_updates_disabled());
    setenv("QUIVERLY_NO_UPDATE", "0", 1);
    EXPECT_TRUE(automatic_updates_disabled());
    // A value that is not valid text is treated as if the variable were not set.
    setenv("QUIVERLY_NO_UPDATE", "\xff", 1);
    EXPECT_FALSE(automatic_updates_disabled());
    unsetenv("QUIVERLY_NO_UPDATE");
}

namespace {

// Fixture: it serves a signed feed and package from a loopback server and records every published
// status and every install call.
class Manager : public testing::Test {
protected:
    struct Installed {
        std::string version;
        bool relaunch;
        std::size_t size;
    };

    // The callbacks capture this, so make_client reads config and options when a pass runs, not
    // when app() is called.
    UpdateApp app()
    {
        UpdateApp a;
        a.version = "0.2.0";
        a.make_client = [this] { return Client::create(config, "0.2.0", linux_target, options); };
        a.publish = [this](const UpdateStatus& status) {
            std::lock_guard lock(m_lock);
            published.push_back(status);
            // Wakes wait_for_state, which may be waiting on another thread.
            m_changed.notify_all();
        };
        a.install = [this](const AvailableUpdate& update, std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
            // The call is recorded before the failure check, so a failed install still appears in
            // installed.
            installed.push_back({update.version, update.relaunch, bytes.size()});
            if (install_fails)
                return std::unexpected("could not install");
            return {};
        };
        return a;
    }

    // The feed advertises version with a signature of package; a non-zero chunk makes the server
    // send the body in pieces of that size.
    void publish(std::string_view version, const std::string& package, std::string_view comment = "timestamp:1", std::size_t chunk = 0)
    {
        server.set("/latest.json", Route{.body = release_json(server, version, sign(package, comment))});
        server.set("/package", Route{.body = package, .content_type = "application/octet-stream", .chunk = chunk});
    }

    std::vector<std::string> states()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> out;
        for (const auto& s : published)
            out.push_back(s.state);
        return out;
    }

    UpdateStatus wait_for_state(std::string_view state)
    {
        std::unique_lock lock(m_lock);
        // Waits until the most recent status has the given state; earlier statuses are not
        // checked.
        m_changed.wait(lock, [&] { return !published.empty() && published.back().state == state; });
        return published.back();
    }

    LoopbackServer server;
    UpdaterConfig config = feed_config(server);
    ClientOptions options = test_client_options();
    bool install_fails = false;
    std::vector<Installed> installed;
    std::vector<UpdateStatus> published;
    std::mutex m_lock;
    std::condition_variable m_changed;
    Updates updates;  // last: its threads end before the rest goes
};

}  // namespace

TEST_F(Manager, UpToDatePassLeavesLatestAndProgressNull)
{
    publish("0.2.0", "MZ");
    updates.init_updates(app(), false);
    // Before any pass only current is set; the state is empty.
    EXPECT_EQ(updates.update_status(), (UpdateStatus{"0.2.0", "", std::nullopt, std::nullopt, std::nullopt}));
    UpdateStatus end = updates.run_check();
    EXPECT_EQ(end, (UpdateStatus{"0.2.0", "upToDate", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "upToDate"}));
    EXPECT_FALSE(updates.install_pending(true));
    EXPECT_TRUE(installed.empty());
}

TEST_F(Manager, DownloadPublishesTheProgressSequenceThenReady)
{
    std::string package(1000, 'p');
    // The leading "v" is expected to be dropped, giving latest "0.3.0"; 1000 bytes in 10-byte
    // chunks match the progress test above.
    publish("v0.3.0", package, "timestamp:1", 10);
    updates.init_updates(app(), false);
    UpdateStatus end = updates.run_check();
    EXPECT_EQ(end, (UpdateStatus{"0.2.0", "ready", "0.3.0", std::nullopt, 1.0}));

    std::vector<std::optional<double>> progress;
    std::vector<std::string> seen;
    for (const auto& s : published) {
        seen.push_back(s.state);
        if (s.state == "downloading")
            progress.push_back(s.progress);
    }
    // A leading 0.0 as the download starts, then the same steps as progress_step.
    const std::vector<std::optional<double>> expected = {0.0, 0.05, 0.1, 0.16, 0.22, 0.27, 0.33, 0.39, 0.45, 0.51, 0.56, 0.62, 0.67, 0.73,
        0.78, 0.84, 0.89, 0.95, 1.0};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(seen.front(), "checking");
    EXPECT_EQ(published.back(), end);
    // The status right after checking already carries the latest version.
    EXPECT_EQ(published[1].latest, "0.3.0");

    // Ready: no pass runs any more, not even a request.
    EXPECT_EQ(updates.run_check(), end);
    EXPECT_EQ(server.hits("/latest.json"), 1);

    // Installed on exit: no relaunch; then nothing is left.
    EXPECT_TRUE(updates.install_pending(false));
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].version, "0.3.0");
    // install_pending(false) passes relaunch false through to the install callback.
    EXPECT_FALSE(installed[0].relaunch);
    EXPECT_EQ(installed[0].size, 1000u);
    EXPECT_FALSE(updates.install_pending(true));
}

TEST_F(Manager, WithoutContentLengthProgressStaysZeroUntilReady)
{
    std::string package(3000, 'p');
    publish("0.3.0", package, "timestamp:1", 100);
    // With no Content-Length the total is unknown, so progress_step never publishes and every
    // downloading status keeps 0.0.
    server.set("/package", Route{.body = package, .content_type = "application/octet-stream", .content_length = std::nullopt, .chunk = 100});
    updates.init_updates(app(), false);
    EXPECT_EQ(updates.run_check().state, "ready");
    for (const auto& s : published) {
        if (s.state == "downloading") {
            EXPECT_EQ(s.progress, 0.0);
        }
    }
}

TEST_F(Manager, FailedVerificationKeepsLatestAndProgressAndPendsNothing)
{
    publish("0.3.0", "the real package");
    // Only the last byte differs from the signed package, which is enough to fail verification.
    server.set("/package", Route{.body = "the real packagf", .content_type = "application/octet-stream"});
    updates.init_updates(app(), false);
    UpdateStatus end = updates.run_check();
    // Progress stays at 1.0 because the download itself completed.
    EXPECT_EQ(end, (UpdateStatus{"0.2.0", "error", "0.3.0", "The signature verification failed", 1.0}));
    EXPECT_FALSE(updates.install_pending(false));
    // The next pass downloads again, and clears the error as it starts.
    updates.run_check();
    EXPECT_EQ(server.hits("/package"), 2);
    // The search runs from the end, so it finds the second pass's checking status.
    auto second_start = std::find_if(published.rbegin(), published.rend(), [](const UpdateStatus& s) { return s.state == "checking"; });
    ASSERT_NE(second_start, published.rend());
    EXPECT_EQ(second_start->error, std::nullopt);
    EXPECT_EQ(second_start->progress, std::nullopt);
    EXPECT_EQ(published.back().state, "error");
}

TEST_F(Manager, FeedFailuresEndThePassInError)
{
    server.set("/latest.json", Route{.status = 404, .body = ""});
    updates.init_updates(app(), false);
    EXPECT_EQ(updates.run_check(), (UpdateStatus{"0.2.0", "error", std::nullopt, "Could not fetch a valid release JSON from the remote", std::nullopt}));

    // make_client reads config when called, so this change reaches the next pass; plain http is
    // refused.
    config.endpoints = {"http://localhost:1/latest.json"};
    EXPECT_EQ(updates.run_check().error, "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(Manager, CheckWhileAPassDownloadsAnswersAtOnceWithoutASecondRequest)
{
    std::string package(4000, 'p');
    publish("0.3.0", package, "timestamp:1", 100);
    // The gate holds the transfer open; wait_until_reached returns once the server has got that
    // far, so the first pass is known to be downloading.
    auto gate = std::make_shared<Gate>();
    server.set("/package", Route{.body = package, .content_type = "application/octet-stream", .chunk = 100, .gate = gate});
    updates.init_updates(app(), false);

    std::promise<UpdateStatus> first;
    updates.check_for_updates([&](UpdateStatus s) { first.set_value(std::move(s)); });
    gate->wait_until_reached();

    std::promise<UpdateStatus> second;
    // A check during a pass answers with the current status instead of starting a second pass or
    // request.
    updates.check_for_updates([&](UpdateStatus s) { second.set_value(std::move(s)); });
    UpdateStatus now = second.get_future().get();
    EXPECT_EQ(now.state, "downloading");
    EXPECT_EQ(server.hits("/latest.json"), 1);

    gate->open();
    EXPECT_EQ(first.get_future().get().state, "ready");

    std::promise<UpdateStatus> third;
    // Once ready, a check answers ready and sends no new request.
    updates.check_for_updates([&](UpdateStatus s) { third.set_value(std::move(s)); });
    EXPECT_EQ(third.get_future().get().state, "ready");
    EXPECT_EQ(server.hits("/latest.json"), 1);
    EXPECT_EQ(server.hits("/package"), 1);
}

TEST_F(Manager, RestartWithNothingPendingAnswersFalseAndChangesNothing)
{
    // No feed is published and no pass runs, so nothing is ever fetched.
    updates.init_updates(app(), false);
    UpdateStatus before = updates.update_status();
    EXPECT_FALSE(updates.install_pending(true));
    EXPECT_EQ(updates.update_status(), before);
    EXPECT_TRUE(published.empty());
}

TEST_F(Manager, FailedInstallReportsItsReasonAndDropsTheUpdate)
{
    publish("0.3.0", "MZ");
    updates.init_updates(app(), false);
    updates.run_check();
    // Set after the pass, so the download succeeds and only the install fails.
    install_fails = true;
    EXPECT_FALSE(updates.install_pending(true));
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_TRUE(installed[0].relaunch);
    UpdateStatus status = updates.update_status();
    EXPECT_EQ(status.state, "error");
    EXPECT_EQ(status.error, "could not install");
    EXPECT_EQ(published.back(), status);
    // The failed update is dropped, so nothing is left pending.
    EXPECT_FALSE(updates.install_pending(true));
    // With nothing pending a pass runs again.
    updates.run_check();
    EXPECT_EQ(server.hits("/latest.json"), 2);
}

TEST_F(Manager, AProgramThatCantReplaceItselfDownloadsNothing)
{
    publish("0.3.0", "MZ");
    UpdateApp a = app();
    // can_install fails, so the pass stops after reading the feed: latest is set but the package
    // is never requested.
    a.can_install = []() -> std::expected<void, std::string> { return std::unexpected(quiverly::updater::unwritable_folder_text("/opt/quiverly/bin")); };
    updates.init_updates(std::move(a), false);
    UpdateStatus status = updates.run_check();
    EXPECT_EQ(status.state, "error");
    EXPECT_EQ(status.error, "Quiverly can't update itself: /opt/quiverly/bin isn't writable. Update it the way it was installed.");
    EXPECT_EQ(status.latest, "0.3.0");
    EXPECT_EQ(server.hits("/package"), 0);
    EXPECT_FALSE(updates.install_pending(false));
    EXPECT_TRUE(installed.empty());
}

TEST_F(Manager, LoopRunsItsFirstPassAfterTheFirstWait)
{
    publish("0.2.0", "MZ");
    UpdateApp a = app();
    // Zero first wait, with the loop enabled by the true argument, lets the first pass start
    // almost at once.
    a.first_wait = std::chrono::milliseconds(0);
    updates.init_updates(std::move(a), true);
    EXPECT_EQ(wait_for_state("upToDate").current, "0.2.0");
    EXPECT_EQ(server.hits("/latest.json"), 1);
}

TEST_F(Manager, ClosingDuringAStalledDownloadEndsThePass)
{
    publish("0.3.0", "MZ");
    server.set("/package", Route{.body = "MZ", .content_type = "application/octet-stream", .stall = true});
    // Only closing can end this download: the transfer's own limits are far away.
    options.stall_seconds = 3600;
    options.package_rate_window_seconds = 3600;
    std::chrono::steady_clock::time_point closing;
    {
        // Its destructor at the end of the block has to stop the stalled transfer and join the
        // thread.
        Updates local;
        local.init_updates(app(), false);
        local.check_for_updates(nullptr);
        wait_for_state("downloading");
        closing = std::chrono::steady_clock::now();
    }  // must return: the transfer is stopped and the thread joined
    // Sixty seconds is far below the 3600-second limits, so only closing can explain an end this
    // soon.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(60));
}
