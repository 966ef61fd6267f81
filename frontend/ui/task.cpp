#include "ui/task.hpp"

#include <vector>

namespace ui {

Executor& executor() {
    static Executor instance;
    return instance;
}

void Executor::post(co::coroutine_handle<> h) {
    bool was_empty = queue_.empty();
    queue_.push_back(h);
    if (was_empty && !running_ && wake_)
        wake_();
}

void Executor::run() {
    if (running_)
        return;
    running_ = true;
    while (!queue_.empty()) {
        auto h = queue_.front();
        queue_.pop_front();
        h.resume();
    }
    running_ = false;
}

void Executor::reset() {
    queue_.clear();
    // Destroying a frame runs its destructors, which may end other frames; take one at a time.
    while (!live_.empty()) {
        void* address = *live_.begin();
        live_.erase(live_.begin());
        co::coroutine_handle<>::from_address(address).destroy();
    }
}

} // namespace ui
