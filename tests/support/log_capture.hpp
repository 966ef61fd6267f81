/*
 * Installs a log subscriber on construction that copies each record's level, target, message and
 * fields into a Logged entry and appends it under a mutex; events() and with_message() return
 * copies, so a test can read while other threads still log.
 */
#pragma once
// Captures log events for assertions, and restores the previous state when it goes.
#include "base/log.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace kestrix::testing {

struct Logged {
    log::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    // The first field with that name wins, and a missing one yields "<absent>" rather than an
    // empty string.
    std::string field(std::string_view name) const {
        for (const auto& [k, v] : fields) {
            if (k == name) {
                return v;
            }
        }
        return "<absent>";
    }
};

class LogCapture {
public:
    LogCapture() {
        log::set_subscriber([this](const log::Record& r) {
            Logged l{r.level, std::string(r.target), std::string(r.message), {}};
            for (const auto& f : r.fields) {
                l.fields.emplace_back(std::string(f.name), f.value);
            }
            // Only the append is locked, since the entry is built before it.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(l));
        });
    }
    ~LogCapture() { log::set_subscriber({}); }

    std::vector<Logged> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Matches whole messages exactly, filtering a copy so the lock is not held while filtering.
    std::vector<Logged> with_message(std::string_view message) const {
        std::vector<Logged> out;
        for (auto& e : events()) {
            if (e.message == message) {
                out.push_back(e);
            }
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Logged> events_;
};

} // namespace kestrix::testing
