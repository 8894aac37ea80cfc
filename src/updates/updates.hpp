// The update manager: when the feed is asked, what is kept between passes, and the one
// status record the page sees.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/feed.hpp"
#include "updater/update.hpp"

namespace quiverly::updates {

struct UpdateStatus {
    std::string current;
    std::string state;  // "", "checking", "upToDate", "downloading", "ready", "error"
    std::optional<std::string> latest;
    std::optional<std::string> error;
    std::optional<double> progress;

    // The record as the page receives it: exactly these five keys, in this order.
    [[nodiscard]] nlohmann::ordered_json to_json() const;
    bool operator==(const UpdateStatus&) const = default;
};

// What the manager needs of the application around it.
struct UpdateApp {
    std::string version;
    // Builds the update client from the updater configuration; fails with its set-up text.
    std::function<std::expected<updater::Client, std::string>()> make_client;
    // Sends `update-status` to the page; called from any thread, failures ignored.
    std::function<void(const UpdateStatus&)> publish;
    // Installs a verified package (updater::install_package with the program's arguments).
    std::function<std::expected<void, std::string>(const updater::AvailableUpdate&, std::span<const std::uint8_t>)> install;
    // Whether an update could be installed at all (updater::check_installable), asked before
    // anything is downloaded; none: always.
    std::function<std::expected<void, std::string>()> can_install;
    std::chrono::milliseconds first_wait = std::chrono::seconds(10);
    std::chrono::milliseconds wait_between = std::chrono::seconds(7200);
};

// The download-progress rule: adds a chunk to `count`; answers the fraction to publish
// when a total is known and the fraction reached 1 or grew by at least 0.05 since `last`.
std::optional<double> progress_step(std::uint64_t& count, std::size_t length, std::optional<std::uint64_t> total, double last);

// "QUIVERLY_NO_UPDATE" present with a value that reads as Unicode (the empty one too).
bool automatic_updates_disabled();

class Updates {
public:
    Updates() = default;
    // Stops the loop and any pass (their transfers end) and waits for them.
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // The set-up hook: records the version, then starts the background loop unless
    // `automatic` is false. Never fails, never waits.
    void init_updates(UpdateApp app, bool automatic);

    // One pass; returns the status as it stands at its end (or at once when another pass
    // runs or an update is already downloaded).
    UpdateStatus run_check(std::stop_token stop = {});

    // Runs a pass on its own thread and hands its result to `done` (on that thread).
    void check_for_updates(std::function<void(UpdateStatus)> done);

    // Installs the downloaded update, if any; false when nothing was pending or the
    // installation failed (the update is then dropped).
    bool install_pending(bool relaunch);

    // A copy of the status, taken under its lock.
    UpdateStatus update_status() const;

private:
    struct Pending {
        updater::AvailableUpdate update;
        std::vector<std::uint8_t> bytes;
    };
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void update_loop(std::stop_token stop);
    bool wait(std::chrono::milliseconds duration, std::stop_token stop);
    void publish_status();
    void spawn(std::function<void(std::stop_token)> work);
    template <typename Change>
    void change_status(Change change)
    {
        {
            std::lock_guard lock(m_status_lock);
            change(m_status);
        }
        publish_status();
    }

    // Lock order: busy, then pending or status; nothing else nests.
    mutable std::mutex m_busy_lock;
    bool m_busy = false;
    mutable std::mutex m_pending_lock;
    std::optional<Pending> m_pending;
    mutable std::mutex m_status_lock;
    UpdateStatus m_status;

    UpdateApp m_app;
    std::mutex m_tasks_lock;
    std::list<Task> m_tasks;
    std::mutex m_wait_lock;
    std::condition_variable_any m_wake;
};

}  // namespace quiverly::updates
