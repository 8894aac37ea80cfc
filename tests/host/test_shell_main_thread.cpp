#include <gtest/gtest.h>

#include <atomic>
#include <glib.h>
#include <thread>

#include "shell/gtk_shell.hpp"

namespace {

using quiverly::shell::gtk::post_to_main;

// Runs the default context until `done` holds (or nothing is left to run).
void iterate_until(const std::atomic<bool>& done)
{
    for (int i = 0; i < 1000 && !done; ++i)
        g_main_context_iteration(nullptr, FALSE);
}

TEST(PostToMain, ATaskPostedFromAnotherThreadRunsOnTheThreadThatRunsTheContext)
{
    // No loop is running: this is how things stand at shutdown, after the loop has ended and
    // while the file thread may still be finishing a reply.
    const std::thread::id main = std::this_thread::get_id();
    std::atomic<bool> ran = false;
    std::thread::id ran_on;
    std::thread poster([&] {
        post_to_main([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    poster.join();
    EXPECT_FALSE(ran) << "the task ran on the posting thread";
    iterate_until(ran);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ran_on, main);
}

TEST(PostToMain, TasksFromOneThreadRunInOrder)
{
    std::vector<int> order;
    std::atomic<bool> last = false;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            post_to_main([&order, i] { order.push_back(i); });
        post_to_main([&] { last = true; });
    });
    poster.join();
    iterate_until(last);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
