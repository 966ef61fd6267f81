#pragma once
// Page tasks on the page's one thread.
//
//   ui::Task flow(Lane lane) { auto r = co_await shell::check_app(lane.id); ... }
//   flow(lane);                // queued; its first step runs on the next executor turn
//
//   ui::Async<int> helper();   // lazy: runs only when awaited, inside another task
//   int n = co_await helper();
//
// A `Task` is fire-and-forget: calling it queues it, and `ui::executor().run()` (driven by the
// page's event loop in the browser, called by hand in native tests) starts queued tasks in the
// order they were started. A task then runs until it awaits something that is not ready; whoever
// completes that (a host answer) resumes it directly. A finished `Async` queues its caller, so
// whoever settles something must run the executor afterwards (the browser glue and the test
// fakes do). `Executor::reset()` destroys every task
// still alive, which native tests use so that a call the fake host never answers leaks nothing.
#include "ui/coro.hpp"

#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <unordered_set>
#include <utility>

namespace ui {

class Executor {
public:
    // Queues a first step. `wake` (if set) is called when the queue stops being empty, so that
    // the browser build can schedule a turn.
    void post(co::coroutine_handle<> h);
    // Runs queued steps until none is left; steps queued meanwhile run in the same turn.
    void run();
    // Destroys every live task, started or not.
    void reset();
    std::size_t live() const { return live_.size(); }
    std::size_t queued() const { return queue_.size(); }

    void set_wake(void (*wake)()) { wake_ = wake; }

    // Bookkeeping for Task frames.
    void adopt(co::coroutine_handle<> h) { live_.insert(h.address()); }
    void forget(co::coroutine_handle<> h) { live_.erase(h.address()); }

private:
    std::deque<co::coroutine_handle<>> queue_;
    std::unordered_set<void*> live_;
    void (*wake_)() = nullptr;
    bool running_ = false;
};

Executor& executor();

class Task {
public:
    struct promise_type {
        promise_type() { executor().adopt(handle()); }
        ~promise_type() { executor().forget(handle()); }
        co::coroutine_handle<promise_type> handle() {
            return co::coroutine_handle<promise_type>::from_promise(*this);
        }
        Task get_return_object() { return {}; }
        auto initial_suspend() noexcept {
            struct Queue {
                bool await_ready() noexcept { return false; }
                void await_suspend(co::coroutine_handle<> h) noexcept { executor().post(h); }
                void await_resume() noexcept {}
            };
            return Queue{};
        }
        co::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

template <class T> class Async;

namespace detail {

template <class T> struct AsyncPromiseBase {
    co::coroutine_handle<> continuation;
    auto initial_suspend() noexcept { return co::suspend_always{}; }
    // The caller goes back on the executor's queue rather than being resumed from here: this
    // toolchain's WebAssembly target has no tail calls for symmetric transfer, and resuming it
    // inline would let the caller destroy this frame while it is still on the stack.
    auto final_suspend() noexcept {
        struct Back {
            co::coroutine_handle<> next;
            bool await_ready() noexcept { return false; }
            void await_suspend(co::coroutine_handle<>) noexcept {
                if (next)
                    executor().post(next);
            }
            void await_resume() noexcept {}
        };
        return Back{continuation};
    }
    void unhandled_exception() noexcept { std::terminate(); }
};

} // namespace detail

namespace detail {

// What both kinds of Async share: owning the frame, and starting it when awaited.
template <class Promise> class AsyncFrame {
public:
    AsyncFrame(AsyncFrame&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    AsyncFrame& operator=(AsyncFrame&&) = delete;
    ~AsyncFrame() {
        if (h_)
            h_.destroy();
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(co::coroutine_handle<> caller) noexcept {
        h_.promise().continuation = caller;
        h_.resume();
    }

protected:
    explicit AsyncFrame(co::coroutine_handle<Promise> h) : h_(h) {}
    co::coroutine_handle<Promise> h_;
};

template <class T> struct AsyncPromise : AsyncPromiseBase<T> {
    std::optional<T> result;
    Async<T> get_return_object() {
        return Async<T>(co::coroutine_handle<AsyncPromise>::from_promise(*this));
    }
    template <class U> void return_value(U&& v) { result.emplace(std::forward<U>(v)); }
};

template <> struct AsyncPromise<void> : AsyncPromiseBase<void> {
    Async<void> get_return_object();
    void return_void() noexcept {}
};

} // namespace detail

// A lazy sub-computation awaited by a task; it owns its frame.
template <class T> class [[nodiscard]] Async : public detail::AsyncFrame<detail::AsyncPromise<T>> {
public:
    using promise_type = detail::AsyncPromise<T>;
    T await_resume() { return std::move(*this->h_.promise().result); }

private:
    friend promise_type;
    explicit Async(co::coroutine_handle<promise_type> h) : detail::AsyncFrame<promise_type>(h) {}
};

template <>
class [[nodiscard]] Async<void> : public detail::AsyncFrame<detail::AsyncPromise<void>> {
public:
    using promise_type = detail::AsyncPromise<void>;
    void await_resume() noexcept {}

private:
    friend promise_type;
    explicit Async(co::coroutine_handle<promise_type> h) : detail::AsyncFrame<promise_type>(h) {}
};

inline Async<void> detail::AsyncPromise<void>::get_return_object() {
    return Async<void>(co::coroutine_handle<AsyncPromise>::from_promise(*this));
}

} // namespace ui
