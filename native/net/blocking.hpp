#pragma once
// Moves one call that must block (the system's opener) onto the blocking pool and
// resumes the awaiting coroutine on its own executor once the call returns; no worker thread
// waits meanwhile. What the call throws is rethrown in the awaiting coroutine, never on the
// pool's thread, where it would end the program.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrix::net {

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F work) {
    using R = std::invoke_result_t<F&>;
    std::optional<R> out;
    std::exception_ptr thrown;
    // The frame outlives the blocking call: the coroutine stays suspended until it completes.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&pool, &work, &out, &thrown](auto handler) {
            asio::post(pool, [&work, &out, &thrown, handler = std::move(handler)]() mutable {
                try {
                    out.emplace(work());
                } catch (...) {
                    thrown = std::current_exception();
                }
                auto executor = asio::get_associated_executor(handler);
                asio::dispatch(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    co_return std::move(*out);
}

} // namespace kestrix::net
