#pragma once
// The program's logging facade: structured events with a level, a target named after the
// module, a literal message and named fields. One process-wide subscriber receives them;
// the program's start-up installs the standard-output writer, tests swap in a capture.
//
// Threads: `event` may be called from any thread; the subscriber runs on the caller's thread,
// one event at a time. The queued writer's own thread is the only one that calls its `out`,
// so a descriptor that stops taking bytes holds that thread alone.
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string_view name;
    std::string value;
};

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

using Subscriber = std::function<void(const Record&)>;

// One filter directive: a level for every target (empty target), or for a target and its
// `::` descendants. No level: the directive turns those targets off.
struct Directive {
    std::string target;
    std::optional<Level> level;
};

// Which events are written. Without directives: INFO and above for every target. With them,
// only they decide: the directive with the longest matching target wins (the later one among
// equals), then a level-only directive; an event no directive covers is not written.
class Filter {
public:
    Filter() = default;
    explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}
    bool enabled(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

struct ParsedFilter {
    Filter filter;
    std::vector<std::string> skipped; // the invalid directives, as written
};

// Comma-separated directives: `level`, `target` (every level) or `target=level`, with the
// levels trace, debug, info, warn, error and off in any case. Invalid ones are skipped.
ParsedFilter parse_filter(std::optional<std::string_view> spec);

// Colour unless NO_COLOR holds a non-empty value.
bool colour_wanted(std::optional<std::string_view> no_color);

// One human-readable line (with its line feed): time stamp, level, target, message, fields.
std::string format_line(const Record& record, bool colour);

// A subscriber that writes the events the filter lets through, each as one line to `out`.
Subscriber writer(Filter filter, bool colour, std::function<void(std::string_view)> out);

constexpr std::size_t QUEUE_LINES = 4096;

// As `writer`, but the caller only formats its line and queues it: one thread of the writer's
// own calls `out`. A line that finds `capacity` lines waiting is dropped and counted; once the
// thread has written what it held it writes one WARN with the count. When the subscriber is
// gone the thread writes what is left and ends; nothing ever waits for it.
Subscriber queued_writer(Filter filter, bool colour, std::function<void(std::string_view)> out,
                         std::size_t capacity = QUEUE_LINES);

// Waits up to `bound` for the latest queued writer to write every line it holds; false when
// the bound passed first. For the exit, which then goes on without it.
bool drain(std::chrono::milliseconds bound);

// What the exit gives the writer: ample for a reader that keeps up, short for one that has gone.
constexpr std::chrono::milliseconds DRAIN_AT_EXIT{1000};

// Replaces the subscriber (thread-safe); an empty function drops every event.
void set_subscriber(Subscriber subscriber);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}

} // namespace kestrix::log
