#pragma once
// A stop asked of the work a page's call started, once nobody waits for its answer (the page's
// web process died). Work that waits without end on something outside, a transfer, watches the
// signal and ends that wait; work that changes what the user keeps is never stopped by it.
// Any thread: the shell asks on the main thread, watches come and go on the workers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrix::shell {

class StopSignal {
public:
    // Keeps an action on the signal; dropping it takes the action off, after an action under
    // way has returned, so the action may use what the watch's owner holds.
    class Watch {
    public:
        Watch() = default;
        Watch(std::shared_ptr<StopSignal> signal, std::uint64_t id)
            : signal_(std::move(signal)), id_(id) {}
        Watch(Watch&& other) noexcept
            : signal_(std::move(other.signal_)), id_(std::exchange(other.id_, 0)) {}
        Watch& operator=(Watch&&) = delete;
        Watch(const Watch&) = delete;
        ~Watch() {
            if (signal_) {
                std::lock_guard lock(signal_->mutex_);
                signal_->actions_.erase(id_);
            }
        }

    private:
        std::shared_ptr<StopSignal> signal_;
        std::uint64_t id_ = 0;
    };

    // Runs `action` once, when the stop is asked, or at once when it was asked already. A
    // null signal never stops anything.
    [[nodiscard]] static Watch watch(const std::shared_ptr<StopSignal>& signal,
                                     std::function<void()> action) {
        if (!signal) {
            return {};
        }
        std::unique_lock lock(signal->mutex_);
        if (signal->requested_) {
            lock.unlock();
            action();
            return {};
        }
        const std::uint64_t id = signal->next_++;
        signal->actions_.emplace(id, std::move(action));
        return {signal, id};
    }

    // Runs every action held, on this thread, and any added later at once.
    void request() {
        std::lock_guard lock(mutex_);
        requested_ = true;
        for (auto& [id, action] : actions_) {
            action();
        }
        actions_.clear();
    }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    mutable std::mutex mutex_;
    bool requested_ = false;
    std::map<std::uint64_t, std::function<void()>> actions_;
    std::uint64_t next_ = 1;
};

} // namespace kestrix::shell
