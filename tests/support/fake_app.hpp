#pragma once
// A fake of the shell's application handle: records window requests, events and exit
// requests, and owns the program's own runtime so command tasks are scheduled as in the program.
#include "platform/shell/app_handle.hpp"
#include "platform/shell/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace kestrix::testing {

struct Emitted {
    std::string event;
    std::string payload;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class FakeApp : public shell::AppHandle {
public:
    FakeApp() = default;

    bool main_window = true;                 // whether a window labelled "main" exists
    std::optional<std::string> window_error; // makes every window request fail with it
    std::optional<std::string> emit_error;   // makes every emit fail with it
    std::string version = "0.3.6";
    // Runs on the emitting thread before an event is recorded, so that a test can hold the
    // command there until what it waits for has happened.
    std::function<void(std::string_view event, const std::string& payload)> on_emit;

    bool has_window(std::string_view label) const override {
        return main_window && label == "main";
    }
    shell::Result<void> hide_window(std::string_view label) override {
        return window_request("hide", label);
    }
    shell::Result<void> show_window(std::string_view label) override {
        return window_request("show", label);
    }
    shell::Result<void> close_window(std::string_view label) override {
        return window_request("close", label);
    }
    shell::Result<void> emit(std::string_view event, std::string payload) override {
        if (on_emit) {
            on_emit(event, payload);
        }
        std::lock_guard lock(mutex_);
        if (emit_error) {
            return unexpected(shell::Error{*emit_error});
        }
        emitted_.push_back({std::string(event), std::move(payload)});
        return {};
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exits_.push_back(code);
    }
    std::string package_version() const override { return version; }
    asio::any_io_executor runtime() override { return runtime_.executor(); }
    asio::thread_pool& blocking_pool() override { return runtime_.blocking_pool(); }
    shell::State& state() override { return state_; }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<std::string> window_requests() const {
        std::lock_guard lock(mutex_);
        return window_requests_;
    }
    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }

    // Runs a command body to its end on the worker pool and returns its result.
    // (Through an optional, since use_future needs a default value and Reply has none.)
    template <class T> T run(asio::awaitable<T> task) {
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(runtime(), std::move(task), asio::use_future).get();
        } else {
            auto body = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
                co_return co_await std::move(t);
            };
            return std::move(
                *asio::co_spawn(runtime(), body(std::move(task)), asio::use_future).get());
        }
    }

private:
    shell::Result<void> window_request(std::string_view what, std::string_view label) {
        std::lock_guard lock(mutex_);
        if (window_error) {
            return unexpected(shell::Error{*window_error});
        }
        window_requests_.push_back(std::string(what) + ":" + std::string(label));
        return {};
    }

    shell::State state_;
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
    std::vector<std::string> window_requests_;
    std::vector<int> exits_;
    shell::Runtime runtime_; // last, so it stops before what its tasks may touch
};

// A responder that records the one answer and lets a test wait for it.
class RecordingResponder : public shell::Responder {
public:
    void resolve(std::string text) override { settle("resolve", text); }
    void reject(shell::Json value) override { settle("reject", value.dump()); }

    // "resolve:<json>" or "reject:<json>"; "unanswered" when two minutes pass without an answer,
    // so that a call that is never answered fails its test instead of holding it.
    std::string wait() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] { return !answers_.empty(); })) {
            return "unanswered";
        }
        return answers_.front();
    }
    std::vector<std::string> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void settle(std::string_view how, const std::string& text) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::string(how) + ":" + text);
        cv_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> answers_;
};

} // namespace kestrix::testing
