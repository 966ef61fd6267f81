/*
 * Sends the page the launcher's progress and status events and asks the shell to hide or show the
 * window labelled "main". step_json maps each Step alternative to an object keyed by "phase".
 * emit_progress and emit_status build ordered_json payloads, so keys keep the order they were set,
 * and emit serialises and sends them. A missing window, a refused request, text that cannot
 * serialise and a failed send are only logged.
 */
#include "window.hpp"

#include "base/log.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::commands {

namespace {

constexpr std::string_view TARGET = "kestrix::commands";
constexpr std::string_view MAIN = "main";

using Ordered = nlohmann::ordered_json;

// Example: Watching{"1.2", 10} gives {"phase":"watching","version":"1.2","hold_secs":10}. The
// final else covers RolledBack, the fourth alternative.
Ordered step_json(const Step& step) {
    return std::visit(
        [](const auto& s) -> Ordered {
            using S = std::decay_t<decltype(s)>;
            Ordered out;
            if constexpr (std::is_same_v<S, Step::Verifying>) {
                out["phase"] = "verifying";
                out["version"] = s.version;
            } else if constexpr (std::is_same_v<S, Step::Installing>) {
                out["phase"] = "installing";
                out["version"] = s.version;
            } else if constexpr (std::is_same_v<S, Step::Watching>) {
                out["phase"] = "watching";
                out["version"] = s.version;
                out["hold_secs"] = s.hold_secs;
            } else {
                out["phase"] = "rolled_back";
                out["from"] = s.from;
                out["to"] = s.to;
            }
            return out;
        },
        step.value);
}

// Checking for the window first gives a missing window its own warning rather than a failed
// request.
void window_request(shell::AppHandle& app, bool show) {
    if (!main_window(app)) {
        log::warn(TARGET, show ? "no main window to show" : "no main window to hide");
        return;
    }
    auto done = show ? app.show_window(MAIN) : app.hide_window(MAIN);
    if (!done) {
        log::warn(TARGET, show ? "the window would not show" : "the window would not hide",
                  {{"error", done.error().message}});
    }
}

void emit(shell::AppHandle& app, std::string_view event, const Ordered& payload,
          std::string_view warning) {
    std::string text;
    try {
        // The default dump throws on ill-formed UTF-8. That event is then dropped after the
        // warning.
        text = payload.dump();
    } catch (const std::exception& e) {
        // Invalid UTF-8 in a text field cannot be written as JSON.
        log::warn(TARGET, warning, {{"error", e.what()}});
        return;
    }
    auto sent = app.emit(event, std::move(text));
    if (!sent) {
        log::warn(TARGET, warning, {{"error", sent.error().message}});
    }
}

} // namespace

bool main_window(shell::AppHandle& app) {
    return app.has_window(MAIN);
}

void hide_main_window(shell::AppHandle& app) {
    window_request(app, false);
}

void show_main_window(shell::AppHandle& app) {
    window_request(app, true);
}

// The payload is {"app":id,"got":got,"total":total}, in that key order.
void emit_progress(shell::AppHandle& app, std::string_view id, std::uint64_t got,
                   std::uint64_t total) {
    Ordered payload;
    payload["app"] = id;
    payload["got"] = got;
    payload["total"] = total;
    emit(app, "launcher-progress", payload, "progress event did not reach the window");
}

// The payload nests the step object under "step", after "app".
void emit_status(shell::AppHandle& app, std::string_view id, Step step) {
    Ordered payload;
    payload["app"] = id;
    payload["step"] = step_json(step);
    emit(app, "launcher-status", payload, "status event did not reach the window");
}

} // namespace kestrix::commands
