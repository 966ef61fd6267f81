/*
 * Turns log events into single text lines and routes them to one process-wide subscriber guarded
 * by a mutex. event() builds a Record borrowing the caller's strings and calls the subscriber
 * under that lock, so subscribers run one at a time. writer() filters, formats and calls out on
 * the caller's thread. queued_writer() formats on the caller's thread but hands lines to a bounded
 * LineQueue that a detached thread empties, counting any lines it must drop. drain() waits for the
 * most recently created queue to go idle, and parse_filter() turns a comma-separated spec into
 * Filter directives.
 */
#include "log.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace kestrix::log {

namespace {

// event() holds this lock for the whole subscriber call, so set_subscriber waits for any call in
// progress.
std::mutex mutex;
Subscriber subscriber;

struct LevelStyle {
    std::string_view name; // padded to one width
    std::string_view colour;
};

LevelStyle style_of(Level level) {
    // Indexed by the Level's underlying value, so the order must follow the enum, from Trace first
    // to Error last.
    static constexpr LevelStyle styles[] = {
        {"TRACE", "\x1b[35m"}, {"DEBUG", "\x1b[34m"}, {" INFO", "\x1b[32m"},
        {" WARN", "\x1b[33m"}, {"ERROR", "\x1b[31m"},
    };
    return styles[static_cast<std::size_t>(level)];
}

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view ITALIC = "\x1b[3m";
constexpr std::string_view RESET = "\x1b[0m";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct LevelName {
    std::string_view name;
    // parse_directive copies this nullopt into the Directive, and Filter::enabled then rejects
    // every level for it.
    std::optional<Level> level; // none: "off"
};

constexpr LevelName LEVEL_NAMES[] = {
    {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
    {"warn", Level::Warn},   {"error", Level::Error}, {"off", std::nullopt},
};

// The entry of a level word, or null when the text is not one.
const LevelName* parse_level(std::string_view text) {
    // Lower-cased first, so WARN, Warn and warn all match.
    const std::string word = lower(text);
    for (const auto& entry : LEVEL_NAMES) {
        if (entry.name == word) {
            return &entry;
        }
    }
    return nullptr;
}

bool valid_target(std::string_view target) {
    return !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
    });
}

std::string_view trim_ascii(std::string_view text) {
    // Only ASCII space, tab, CR and LF are trimmed; an all-blank piece becomes empty and
    // parse_filter skips it.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<Directive> parse_directive(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        // A bare word is tried as a level before it is tried as a target, so "info" sets the
        // default level rather than naming a target called info.
        if (const auto* level = parse_level(text)) {
            return Directive{"", level->level};
        }
        if (valid_target(text)) {
            // A bare target allows every level; for example, "net" lets events for net and
            // net::tls through from Trace up.
            return Directive{std::string(text), Level::Trace};
        }
        return std::nullopt;
    }
    // Splits on the first '=' only, so in "a=b=c" the level text "b=c" fails and the piece is
    // skipped.
    const auto target = text.substr(0, eq);
    const auto* level = parse_level(text.substr(eq + 1));
    if (!valid_target(target) || level == nullptr) {
        return std::nullopt;
    }
    return Directive{std::string(target), level->level};
}

bool covers(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) {
        return false;
    }
    // Requires a "::" boundary after the prefix: "net" covers "net" and "net::tls" but not
    // "network".
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Values that would read ambiguously, or could forge a line, are quoted with escapes.
void append_value(std::string& line, std::string_view value) {
    // Empty values, and any containing a space, control byte, DEL, quote, '=' or backslash, are
    // quoted. Bytes 0x80 and above pass as they are, so UTF-8 text is kept.
    const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '"' || c == '=' || c == '\\';
    });
    if (plain) {
        line.append(value);
        return;
    }
    line.push_back('"');
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            line.append("\\\"");
            break;
        case '\\':
            line.append("\\\\");
            break;
        case '\n':
            line.append("\\n");
            break;
        case '\r':
            line.append("\\r");
            break;
        case '\t':
            line.append("\\t");
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                line.append(fmt::format("\\u{{{:x}}}", byte));
            } else {
                line.push_back(c);
            }
        }
    }
    line.push_back('"');
}

} // namespace

bool Filter::enabled(Level level, std::string_view target) const {
    if (directives_.empty()) {
        return level >= Level::Info;
    }
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // The longest covering target wins, and >= lets a later directive of equal length replace
        // an earlier one, so "net=warn,net=debug" resolves to debug.
        if (!d.target.empty() && covers(d.target, target) &&
            (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    if (best == nullptr) {
        // With no targeted match, the last level-only directive is kept, so "info,warn" means
        // warn.
        for (const auto& d : directives_) {
            if (d.target.empty()) {
                best = &d;
            }
        }
    }
    // With only "net=debug", an event for "db" matches nothing and is not written; an "off"
    // directive rejects every level.
    return best != nullptr && best->level && level >= *best->level;
}

ParsedFilter parse_filter(std::optional<std::string_view> spec) {
    ParsedFilter out;
    // No spec gives a Filter without directives, which means INFO and above.
    if (!spec) {
        return out;
    }
    std::vector<Directive> directives;
    std::string_view rest = *spec;
    while (true) {
        const auto comma = rest.find(',');
        // When no comma remains, substr(0, npos) takes the whole rest, so the last piece is
        // handled before the break.
        const auto piece = trim_ascii(rest.substr(0, comma));
        if (!piece.empty()) {
            if (auto directive = parse_directive(piece)) {
                directives.push_back(std::move(*directive));
            } else {
                out.skipped.emplace_back(piece);
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    // If every piece was empty or invalid, the list is empty and the filter falls back to INFO and
    // above.
    out.filter = Filter(std::move(directives));
    return out;
}

bool colour_wanted(std::optional<std::string_view> no_color) {
    return !no_color || no_color->empty();
}

std::string format_line(const Record& record, bool colour) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
    // Microseconds past the whole second, printed with six digits after the UTC stamp; for
    // example, 12.5 ms becomes .012500.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now - seconds).count();
    std::string line;
    // The reservation covers the fixed parts plus the message; fields may still grow the string.
    line.reserve(96 + record.message.size());
    auto styled = [&](std::string_view style, std::string_view text) {
        if (colour) {
            line.append(style);
        }
        line.append(text);
        if (colour) {
            line.append(RESET);
        }
    };
    styled(DIM, fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", seconds, micros));
    line.push_back(' ');
    const auto level = style_of(record.level);
    styled(level.colour, level.name);
    line.push_back(' ');
    styled(DIM, fmt::format("{}:", record.target));
    line.push_back(' ');
    for (char c : record.message) {
        // Messages are literals, but a line stays one line whatever is passed.
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    for (const auto& field : record.fields) {
        line.push_back(' ');
        styled(ITALIC, field.name);
        line.push_back('=');
        append_value(line, field.value);
    }
    line.push_back('\n');
    return line;
}

Subscriber writer(Filter filter, bool colour, std::function<void(std::string_view)> out) {
    // Filtering comes before formatting, so a rejected event costs no formatting work.
    return [filter = std::move(filter), colour, out = std::move(out)](const Record& record) {
        if (filter.enabled(record.level, record.target)) {
            out(format_line(record, colour));
        }
    };
}

namespace {

// The lines between the callers and the writer's thread.
struct LineQueue {
    std::mutex mutex;
    // Both condition variables wait on the mutex above.
    std::condition_variable ready;   // lines to write, a count to tell, or the end
    std::condition_variable written; // the thread holds nothing any more
    std::vector<std::string> lines;
    // Lines refused since the thread last took a batch.
    std::uint64_t dropped = 0;
    // Set while the thread writes outside the lock, because the taken batch is no longer in lines.
    bool writing = false;
    // Set by QueueHandle's destructor; the thread returns once it is set and nothing is left.
    bool closed = false;
    std::size_t capacity;
    // The thread reads this filter only to decide whether to write the drop warning.
    Filter filter;
    bool colour;
    std::function<void(std::string_view)> out;

    // drain() waits on this condition; without the writing flag, a batch still being written would
    // look finished.
    bool idle() const { return lines.empty() && dropped == 0 && !writing; }
};

// Lives as long as the subscriber's copies; the last one lets the thread end.
struct QueueHandle {
    std::shared_ptr<LineQueue> queue;
    // The thread holds its own shared_ptr, so the queue outlives the handle, and closing lets
    // write_queued return after writing what is left.
    ~QueueHandle() {
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
        queue->ready.notify_one();
    }
};

std::mutex latest_mutex;
// A weak pointer, so drain never keeps a queue alive; each new queued_writer replaces it.
std::weak_ptr<LineQueue> latest;

void write_queued(const std::shared_ptr<LineQueue>& q) {
    std::unique_lock lock(q->mutex);
    while (true) {
        q->ready.wait(lock, [&] { return !q->lines.empty() || q->dropped > 0 || q->closed; });
        if (q->lines.empty() && q->dropped == 0) {
            return; // closed, and everything written
        }
        // Lines only join the batch while it has room, so every dropped line came after all
        // of the batch: its count is written after it.
        std::vector<std::string> batch;
        // Swapping the vector out lets callers queue again at once while out() runs without the
        // lock and may block.
        batch.swap(q->lines);
        const std::uint64_t dropped = std::exchange(q->dropped, 0);
        q->writing = true;
        lock.unlock();
        for (const auto& line : batch) {
            q->out(line);
        }
        // The warning passes through the same filter under the target kestrix, so a filter that
        // rejects Warn for kestrix silences it.
        if (dropped > 0 && q->filter.enabled(Level::Warn, "kestrix")) {
            const Field fields[] = {{"dropped", std::to_string(dropped)}};
            q->out(
                format_line(Record{Level::Warn, "kestrix",
                                   "the log could not keep up, so some lines were dropped", fields},
                            q->colour));
        }
        lock.lock();
        q->writing = false;
        if (q->idle()) {
            // Wakes drain() only once no lines, drops or batch remain.
            q->written.notify_all();
        }
    }
}

} // namespace

Subscriber queued_writer(Filter filter, bool colour, std::function<void(std::string_view)> out,
                         std::size_t capacity) {
    // All configuration is set before the thread starts and is not changed afterwards.
    auto queue = std::make_shared<LineQueue>();
    queue->capacity = capacity;
    queue->filter = filter;
    queue->colour = colour;
    queue->out = out;
    try {
        // Detached, so nothing joins the thread; it ends once the queue is closed and empty.
        std::thread(write_queued, queue).detach();
    } catch (const std::system_error&) {
        // No thread to be had at start-up: the caller writes its own lines.
        return writer(std::move(filter), colour, std::move(out));
    }
    {
        std::lock_guard lock(latest_mutex);
        latest = queue;
    }
    // Every copy of the returned function shares this handle, so the queue closes only when the
    // last copy is destroyed.
    std::shared_ptr<QueueHandle> handle(new QueueHandle{std::move(queue)});
    return [handle](const Record& record) {
        LineQueue& q = *handle->queue;
        if (!q.filter.enabled(record.level, record.target)) {
            return;
        }
        std::string line = format_line(record, q.colour);
        std::lock_guard lock(q.mutex);
        // With a capacity of 4096 and 4096 lines waiting, the next line only increments dropped; a
        // capacity of 0 drops every line.
        if (q.lines.size() >= q.capacity) {
            ++q.dropped;
            return;
        }
        q.lines.push_back(std::move(line));
        q.ready.notify_one();
    };
}

bool drain(std::chrono::milliseconds bound) {
    std::shared_ptr<LineQueue> q;
    {
        std::lock_guard lock(latest_mutex);
        q = latest.lock();
    }
    if (!q) {
        // No queued writer was made, or the last one is gone, so there is nothing to wait for.
        return true;
    }
    std::unique_lock lock(q->mutex);
    // The predicate form returns the predicate's final value, so false means the queue was still
    // busy when the bound ran out.
    return q->written.wait_for(lock, bound, [&] { return q->idle(); });
}

void set_subscriber(Subscriber s) {
    std::lock_guard lock(mutex);
    subscriber = std::move(s);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    std::lock_guard lock(mutex);
    if (subscriber) {
        // The span points into the initializer_list's array, which lives only until event returns,
        // so a subscriber must copy any field it keeps.
        subscriber(
            Record{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
    }
}

} // namespace kestrix::log
