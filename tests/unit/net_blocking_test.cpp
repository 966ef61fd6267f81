// Blocking calls moved onto the blocking pool: the answer, or what the call threw, comes back to
// the awaiting coroutine on its own thread.
#include "native/net/blocking.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace kestrix::net {
namespace {

TEST(RunBlockingTest, AnswersAndThrowsReachTheAwaitingCoroutineOnItsOwnThread) {
    asio::io_context io;
    asio::thread_pool pool(1);
    std::thread::id ran_on;
    std::thread::id resumed_on;
    std::string answer;
    std::string thrown;
    auto body = [&]() -> asio::awaitable<void> {
        auto work = [&] {
            ran_on = std::this_thread::get_id();
            return std::string("done");
        };
        answer = co_await run_blocking(pool, work);
        resumed_on = std::this_thread::get_id();
        auto failing = []() -> int { throw std::runtime_error("the opener went away"); };
        try {
            co_await run_blocking(pool, failing);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
    };
    auto done = asio::co_spawn(io, body, asio::use_future);
    io.run();
    done.get();
    pool.join();

    EXPECT_EQ(answer, "done");
    EXPECT_EQ(thrown, "the opener went away");
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

} // namespace
} // namespace kestrix::net
