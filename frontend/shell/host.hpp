#pragma once
// The host bridge as the page uses it.
//
//   shell::use_host(&host);                                   // once: the real bridge or a fake
//   shell::Reply r = co_await shell::host_invoke("lineup", ui::Object{});
//   if (r.answered) ... r.value is the answer ... else ... r.value is the refusal ...
//   auto reg = shell::host_listen("launcher-status", [](const ui::Value& event) { ... });
//   co_await std::move(reg);                                   // the registration
//
// A call may be answered at any later time, in any order, or never; the awaiting task simply
// waits. Nothing here sets a time limit or retries.
#include "ui/task.hpp"
#include "ui/value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// How a bridge promise settled: resolved with an answer, or rejected with a refusal.
struct Reply {
    bool answered = false;
    ui::Value value;
};

using Settle = std::function<void(Reply)>;
using EventHandler = std::function<void(const ui::Value& event)>;

// What the page needs of the bridge. `settle` is called at most once, maybe never.
class Host {
public:
    virtual ~Host() = default;
    virtual void invoke(std::string_view command, const ui::Value& args, Settle settle) = 0;
    virtual void listen(std::string_view event, EventHandler handler, Settle settle) = 0;
};

void use_host(Host* host);
Host& host();

// An awaitable bridge promise. If it is settled before it is awaited, awaiting does not wait.
class Pending {
public:
    struct Slot {
        std::optional<Reply> reply;
        ui::co::coroutine_handle<> waiter;
    };
    Pending();
    Pending(Pending&&) noexcept = default;
    ~Pending();
    // The function to hand to the bridge; it settles this promise.
    Settle settler() const;

    bool await_ready() const noexcept { return slot_->reply.has_value(); }
    void await_suspend(ui::co::coroutine_handle<> h) noexcept { slot_->waiter = h; }
    Reply await_resume() { return std::move(*slot_->reply); }

private:
    std::shared_ptr<Slot> slot_;
};

Pending host_invoke(std::string_view command, const ui::Value& args);
Pending host_listen(std::string_view event, EventHandler handler);

} // namespace shell
