/*
 * Runs posted jobs one at a time on a single background thread. post() appends a job under the
 * mutex and wakes the thread, and run() takes jobs from the front. The destructor sets m_stopping,
 * wakes the thread and joins it; because run() returns only on an empty queue, jobs already queued
 * still run first.
 */
#include "lib/worker.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace quiverly {

// The thread starts here; m_thread is declared last, so the mutex, condition, queue and flag are
// built before run() touches them.
SerialWorker::SerialWorker() : m_thread([this] { run(); }) {}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialWorker::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Reached with jobs left only if it is stopping, and then those jobs are still run.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A job answers for its own failures; one that throws anyway must not end the thread.
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Quiverly: background work failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "Quiverly: background work failed\n");
        }
    }
}

}  // namespace quiverly
