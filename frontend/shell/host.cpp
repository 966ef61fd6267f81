#include "shell/host.hpp"

#include <cassert>

namespace shell {

namespace {
Host* current = nullptr;
}

void use_host(Host* h) {
    current = h;
}

Host& host() {
    assert(current && "shell::use_host first");
    return *current;
}

Pending::Pending() : slot_(std::make_shared<Slot>()) {}

Pending::~Pending() {
    // A task destroyed while waiting must not be resumed by a late answer.
    if (slot_)
        slot_->waiter = {};
}

Settle Pending::settler() const {
    std::weak_ptr<Slot> weak = slot_;
    return [weak](Reply reply) {
        std::shared_ptr<Slot> slot = weak.lock();
        if (!slot || slot->reply)
            return; // the waiter is gone, or this promise was settled already
        slot->reply = std::move(reply);
        if (auto h = std::exchange(slot->waiter, {}))
            h.resume();
    };
}

Pending host_invoke(std::string_view command, const ui::Value& args) {
    Pending p;
    host().invoke(command, args, p.settler());
    return p;
}

Pending host_listen(std::string_view event, EventHandler handler) {
    Pending p;
    host().listen(event, std::move(handler), p.settler());
    return p;
}

} // namespace shell
