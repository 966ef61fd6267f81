#pragma once
// What the program's commands may ask of the application shell. The GTK implementation lives
// in this folder; tests use a fake. Everything here may be called from any thread unless said
// otherwise: window requests and events are carried out on the main thread by the shell.
#include "base/expected.hpp"
#include "platform/shell/stop.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace kestrix::shell {

using Json = nlohmann::json;

struct Error {
    std::string message;
};

template <class T> using Result = Expected<T, Error>;

// Delivers the one answer of a page's call. Exactly one of the two is called, once; further
// calls are ignored. A responder dropped without an answer rejects the call.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0; // compact JSON text of the answer
    virtual void reject(Json value) = 0;             // a Fail object or the shell's plain text
};

// One command from the page.
struct Call {
    std::string command;
    Json args = Json::object();
    std::string window = "main"; // label of the calling page's window
    std::shared_ptr<Responder> responder;
    // Asked once nobody waits for the answer; none for a call that cannot be stopped.
    std::shared_ptr<StopSignal> stop{};
};

// Typed shared state: one value per type, set before the application runs, read afterwards.
class State {
public:
    template <class T> void manage(T value) {
        std::lock_guard lock(mutex_);
        values_[typeid(T)] = std::make_shared<const T>(std::move(value));
    }
    template <class T> std::shared_ptr<const T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(typeid(T));
        if (it == values_.end()) {
            return nullptr;
        }
        return std::any_cast<std::shared_ptr<const T>>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> values_;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual bool has_window(std::string_view label) const = 0;
    // Requests go to the main thread; from another thread they return without waiting for
    // the window to change.
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> close_window(std::string_view label) = 0;

    // Sends `payload_json` (compact JSON text, serialised once by the caller) to every listener
    // of `event`, in emission order.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;

    // Queues an exit of the event loop with this code.
    virtual void request_exit(int code) = 0;

    virtual std::string package_version() const = 0;

    // The worker pool for command tasks, timers and transfers (the program's transfer service
    // belongs to its execution context), and the blocking pool, only for calls that must block.
    virtual asio::any_io_executor runtime() = 0;
    virtual asio::thread_pool& blocking_pool() = 0;

    virtual State& state() = 0;
};

} // namespace kestrix::shell
