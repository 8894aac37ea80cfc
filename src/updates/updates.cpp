/*
 * Runs update checks and installs for the program. Updates keeps one UpdateStatus under
 * m_status_lock, and run_check moves it to "checking" and then to "upToDate", "error", or
 * "downloading" followed by "ready", using the client that UpdateApp builds. A downloaded package
 * waits in m_pending until install_pending takes it, and while one waits or a pass is running,
 * further passes just return the current status. Worker threads come from spawn, as the automatic
 * loop from init_updates or as one thread per check_for_updates call, and the destructor stops and
 * joins them.
 */
#include "updates/updates.hpp"

#include <cstdlib>

#include "updater/verify.hpp"

namespace quiverly::updates {

nlohmann::ordered_json UpdateStatus::to_json() const
{
    // Absent optionals become JSON null, so every key is always present, in the order written
    // here.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["current"] = current;
    out["state"] = state;
    out["latest"] = latest ? nlohmann::ordered_json(*latest) : nlohmann::ordered_json(nullptr);
    out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    out["progress"] = progress ? nlohmann::ordered_json(*progress) : nlohmann::ordered_json(nullptr);
    return out;
}

std::optional<double> progress_step(std::uint64_t& count, std::size_t length, std::optional<std::uint64_t> total, double last)
{
    // The count grows even when no total is known. A new fraction is returned once it reaches 1 or
    // has moved at least 0.05 past `last`: with a total of 1000 and last at 0.2, a count of 260
    // gives 0.26 and a step, while 240 gives none.
    count += length;
    if (!total || *total == 0)
        return std::nullopt;
    double p = static_cast<double>(count) / static_cast<double>(*total);
    if (p >= 1.0 || p - last >= 0.05)
        return p;
    return std::nullopt;
}

bool automatic_updates_disabled()
{
    const char* value = std::getenv("QUIVERLY_NO_UPDATE");
    if (value == nullptr)
        return false;
    std::string_view text(value);
    return updater::valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Updates::~Updates()
{
    // The list is swapped out under the lock so no thread is joined while m_tasks_lock is held.
    // Each thread is asked to stop, which ends its wait, and is joined when the local list is
    // destroyed.
    std::list<Task> tasks;
    {
        std::lock_guard lock(m_tasks_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task.thread.request_stop();
    m_wake.notify_all();
    // jthread joins as `tasks` goes.
}

void Updates::init_updates(UpdateApp app, bool automatic)
{
    {
        std::lock_guard lock(m_status_lock);
        m_status.current = app.version;
    }
    m_app = std::move(app);
    if (automatic)
        spawn([this](std::stop_token stop) { update_loop(stop); });
}

void Updates::spawn(std::function<void(std::stop_token)> work)
{
    std::lock_guard lock(m_tasks_lock);
    // Finished tasks are joined here, so threads don't pile up over a long run.
    m_tasks.remove_if([](const Task& task) { return task.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_tasks.push_back(Task{std::jthread([work = std::move(work), done](std::stop_token stop) {
        work(stop);
        // The flag is set only after `work` returns, so a task that spawn removes has no work left
        // to run.
        done->store(true);
    }),
        done});
}

bool Updates::wait(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::unique_lock lock(m_wait_lock);
    // The predicate never holds, so the wait ends only on a stop request or the timeout; the
    // return value tells them apart, with true meaning the full duration passed.
    m_wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void Updates::update_loop(std::stop_token stop)
{
    if (!wait(m_app.first_wait, stop))
        return;
    for (;;) {
        run_check(stop);
        // Counted from the end of the pass, so a long download delays the next one.
        if (!wait(m_app.wait_between, stop))
            return;
    }
}

void Updates::publish_status()
{
    UpdateStatus copy = update_status();
    if (m_app.publish)
        m_app.publish(copy);
}

UpdateStatus Updates::update_status() const
{
    std::lock_guard lock(m_status_lock);
    return m_status;
}

UpdateStatus Updates::run_check(std::stop_token stop)
{
    {
        // A pass already running, or a package already waiting, makes this call return the current
        // status without starting another pass. m_pending_lock is taken inside m_busy_lock here.
        std::lock_guard busy(m_busy_lock);
        if (m_busy)
            return update_status();
        {
            std::lock_guard pending(m_pending_lock);
            if (m_pending)
                return update_status();
        }
        m_busy = true;
    }

    change_status([](UpdateStatus& s) {
        s.state = "checking";
        s.error.reset();
        s.progress.reset();
    });

    auto fail = [this](std::string message) {
        change_status([&message](UpdateStatus& s) {
            s.state = "error";
            s.error = std::move(message);
        });
    };

    // Run as a lambda so every early return still reaches the reset of m_busy below.
    [&] {
        if (!m_app.make_client) {
            fail("Updater does not have any endpoints set.");
            return;
        }
        auto client = m_app.make_client();
        if (!client) {
            fail(client.error());
            return;
        }
        auto found = client->check_feed(stop);
        if (!found) {
            fail(found.error());
            return;
        }
        if (!*found) {
            change_status([](UpdateStatus& s) { s.state = "upToDate"; });
            return;
        }
        updater::AvailableUpdate update = std::move(**found);
        // A program that can't replace itself would download the update on every pass, say
        // it is ready, and then fail at the restart without a word.
        if (m_app.can_install) {
            if (auto installable = m_app.can_install(); !installable) {
                change_status([&update](UpdateStatus& s) { s.latest = update.version; });
                fail(installable.error());
                return;
            }
        }
        change_status([&update](UpdateStatus& s) {
            s.state = "downloading";
            s.latest = update.version;
            s.progress = 0.0;
        });
        std::uint64_t received = 0;
        // The progress last published is read back from the status on each chunk, so progress_step
        // compares against what the user was last shown.
        auto on_chunk = [this, &received](std::size_t length, std::optional<std::uint64_t> total) {
            double last = update_status().progress.value_or(0.0);
            if (auto p = progress_step(received, length, total, last))
                change_status([p](UpdateStatus& s) { s.progress = *p; });
        };
        auto bytes = client->download_package(update, on_chunk, stop);
        if (!bytes) {
            fail(bytes.error());
            return;
        }
        {
            // The package is stored before the state turns to "ready", so a restart requested on
            // seeing "ready" finds it.
            std::lock_guard pending(m_pending_lock);
            m_pending = Pending{std::move(update), std::move(*bytes)};
        }
        change_status([](UpdateStatus& s) {
            s.state = "ready";
            s.progress = 1.0;
        });
    }();

    {
        std::lock_guard busy(m_busy_lock);
        m_busy = false;
    }
    return update_status();
}

void Updates::check_for_updates(std::function<void(UpdateStatus)> done)
{
    spawn([this, done = std::move(done)](std::stop_token stop) {
        UpdateStatus status = run_check(stop);
        if (done)
            done(std::move(status));
    });
}

bool Updates::install_pending(bool relaunch)
{
    std::optional<Pending> taken;
    {
        std::lock_guard lock(m_pending_lock);
        // The package is taken out under the lock, so two calls cannot install the same one; the
        // second finds nothing and returns false. It is taken even when no install function is
        // set.
        taken.swap(m_pending);
    }
    if (!taken || !m_app.install)
        return false;
    // The flag is set only on this taken copy, just before the install function receives it.
    taken->update.relaunch = relaunch;
    auto installed = m_app.install(taken->update, taken->bytes);
    if (!installed) {
        // The update is dropped (a later pass fetches it again); the user sees why.
        change_status([&installed](UpdateStatus& s) {
            s.state = "error";
            s.error = installed.error();
            s.progress.reset();
        });
        return false;
    }
    return true;
}

}  // namespace quiverly::updates
