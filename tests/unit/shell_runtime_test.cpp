#include "platform/shell/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace kestrix::shell {
namespace {

using namespace std::chrono_literals;

// Command tasks may all wait at once: the loop has a thread for each core, and two at least.
TEST(ShellRuntimeTest, RunsAsManyTasksAtOnceAsTheMachineHasCores) {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0;
    std::set<std::thread::id> threads;
    {
        Runtime runtime;
        for (unsigned i = 0; i < n; ++i) {
            asio::post(runtime.executor(), [&] {
                std::unique_lock lock(mutex);
                ++arrived;
                threads.insert(std::this_thread::get_id());
                cv.notify_all();
                cv.wait_for(lock, 60s, [&] { return arrived == n; });
            });
        }
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return arrived == n; }))
            << arrived << " of " << n << " tasks ran at once";
    }
    EXPECT_EQ(threads.size(), n);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// A call that must block holds a thread of the blocking pool, never a worker of the loop.
TEST(ShellRuntimeTest, BlockingCallsLeaveTheLoopFree) {
    std::promise<void> ran;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Runtime runtime;
    for (int i = 0; i < 8; ++i) {
        asio::post(runtime.blocking_pool(), [released] { released.wait_for(60s); });
    }
    asio::post(runtime.executor(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready)
        << "a task on the loop waited for the blocking pool";
    release.set_value();
}

// The end does not wait for work parked on the loop: a task that waits for ever is dropped.
TEST(ShellRuntimeTest, EndsWithATaskParkedForEver) {
    // Detached, so that a runtime that does not end fails the test instead of holding it.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([done] {
        {
            std::promise<void> parked;
            Runtime runtime;
            auto park = [](std::promise<void>* parked) -> asio::awaitable<void> {
                asio::steady_timer never(co_await asio::this_coro::executor,
                                         asio::steady_timer::time_point::max());
                parked->set_value();
                co_await never.async_wait(asio::use_awaitable);
            };
            asio::co_spawn(runtime.executor(), park(&parked), asio::detached);
            parked.get_future().wait();
        }
        done->set_value();
    }).detach();
    EXPECT_EQ(ended.wait_for(60s), std::future_status::ready)
        << "the runtime's end waited for a parked task";
}

} // namespace
} // namespace kestrix::shell
