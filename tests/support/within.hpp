#pragma once
// Runs a task to its end on an executor, waiting a bounded time for it: a task that would wait
// for ever (a transfer left paused, a deadline that abandons nothing) fails its test with a
// message instead of running into ctest's timeout. The bound is generous; it is not a speed
// goal.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <type_traits>

namespace kestrix::testing {

inline constexpr std::chrono::seconds GENEROUS_BOUND{90};

// The task's result, or nothing when it has not ended within `bound` (a void task gives
// true). Then the executor's pool is stopped, so that the test's teardown, which joins it, is
// not held by the task left waiting: the pool is of no more use to the test.
template <class T>
auto run_within(asio::any_io_executor executor, asio::awaitable<T> task,
                std::chrono::milliseconds bound = GENEROUS_BOUND) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto body = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<Result>> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            co_return true;
        } else {
            co_return co_await std::move(t);
        }
    };
    auto future = asio::co_spawn(executor, body(std::move(task)), asio::use_future);
    if (future.wait_for(bound) != std::future_status::ready) {
        if (auto* on_pool = executor.target<asio::thread_pool::executor_type>()) {
            on_pool->context().stop();
        } else if (auto* on_io = executor.target<asio::io_context::executor_type>()) {
            on_io->context().stop();
        }
        return std::optional<Result>();
    }
    return future.get();
}

} // namespace kestrix::testing
