// Placeholder writer until the filtered, coloured writer lands: every event to standard output.
#include "log.hpp"

#include <cstdio>
#include <mutex>

namespace kestrix::log {

namespace {
// Guards the subscriber both when it is replaced and when it is delivered to, so a subscriber runs
// for one event at a time.
std::mutex mutex;
Subscriber subscriber;

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Trace:
        return "TRACE";
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}
} // namespace

void install_from_env() {
    set_subscriber([](const Record& r) {
        // One line per event: level, target and message, then each field as name=value, as in WARN
        // kestrix::install: nothing written yet; treating as absent pointer=current.txt error=...
        std::string line = std::string(level_name(r.level)) + " " + std::string(r.target) + ": " +
                           std::string(r.message);
        for (const auto& f : r.fields) {
            line += " " + std::string(f.name) + "=" + f.value;
        }
        std::puts(line.c_str());
        std::fflush(stdout);
    });
}

void set_subscriber(Subscriber s) {
    std::lock_guard lock(mutex);
    subscriber = std::move(s);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    std::lock_guard lock(mutex);
    if (subscriber) {
        // The record's views and span point at the caller's arguments and stay valid only during
        // this call.
        subscriber(Record{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
    }
}

} // namespace kestrix::log
