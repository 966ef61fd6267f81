#pragma once
// Work handed to the main thread, GTK-free. Any thread may push; the main thread drains it all
// at once. Consecutive events are joined into one script, so a burst costs one evaluation;
// other work keeps its place between them, so the page sees everything in the order it was
// pushed. Events may wait up to a frame for their drain: a fast download sends one per chunk,
// and an evaluation each would leave the page far behind. Other work is drained at once.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrix::shell {

class Outbox {
public:
    struct Script {
        std::string text; // one evaluation delivering one or more events
    };
    using Task = std::function<void()>;
    using Item = std::variant<Script, Task>;

    // What the caller must schedule after a push: nothing (a drain soon enough is already
    // scheduled), a drain within a frame, or one at once.
    enum class Wake { None, Soon, Now };
    Wake push_event(std::string_view event, std::string_view payload_json);
    Wake push_task(Task task);

    std::vector<Item> drain();
    // Whether nothing waits for a drain.
    bool idle();

private:
    std::mutex mutex_;
    std::vector<Item> items_;
    std::string pending_events_; // comma-joined envelopes not yet closed into a Script
    std::uint64_t next_event_id_ = 0;
    bool soon_ = false; // a drain within a frame is scheduled
    bool now_ = false;  // a drain at once is scheduled
    bool close_events();
};

// The evaluation that hands `envelopes` (a comma-joined list of event objects) to the page.
std::string delivery_script(std::string_view envelopes);

} // namespace kestrix::shell
