/*
 * Events pushed from any thread are appended under the mutex to one comma-joined string of JSON
 * envelopes, and a task or a drain closes that string into a single delivery Script first, so
 * scripts and tasks leave in push order. The soon_ and now_ flags record which drain is already
 * scheduled, so each push returns only the wake the caller still has to request.
 */
#include "outbox.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::shell {

std::string delivery_script(std::string_view envelopes) {
    std::string out = "window.__host_emit&&window.__host_emit([";
    out += envelopes;
    out += "]);";
    return out;
}

bool Outbox::close_events() {
    if (pending_events_.empty()) {
        return false;
    }
    items_.emplace_back(Script{delivery_script(pending_events_)});
    pending_events_.clear();
    return true;
}

Outbox::Wake Outbox::push_event(std::string_view event, std::string_view payload_json) {
    // The payload is already serialised: it goes into the envelope as it is.
    std::lock_guard lock(mutex_);
    if (!pending_events_.empty()) {
        pending_events_ += ',';
    }
    pending_events_ += "{\"event\":";
    // Dumping the name as a JSON string adds the quotes and escapes it, so the name cannot break
    // the envelope.
    pending_events_ += nlohmann::json(std::string(event)).dump();
    pending_events_ += ",\"id\":";
    pending_events_ += std::to_string(next_event_id_++);
    pending_events_ += ",\"payload\":";
    pending_events_ += payload_json;
    pending_events_ += '}';
    // Example: two events in a row return Soon, then None, and a task after them returns Now.
    if (soon_ || now_) {
        return Wake::None;
    }
    soon_ = true;
    return Wake::Soon;
}

Outbox::Wake Outbox::push_task(Task task) {
    std::lock_guard lock(mutex_);
    close_events();
    items_.emplace_back(std::move(task));
    // A task wants a drain at once even if one within a frame is already scheduled, so only now_
    // is checked here.
    return std::exchange(now_, true) ? Wake::None : Wake::Now;
}

std::vector<Outbox::Item> Outbox::drain() {
    std::lock_guard lock(mutex_);
    close_events();
    // A drain still scheduled finds nothing, or picks up what came after this one.
    soon_ = false;
    now_ = false;
    return std::exchange(items_, {});
}

bool Outbox::idle() {
    std::lock_guard lock(mutex_);
    return items_.empty() && pending_events_.empty();
}

} // namespace kestrix::shell
