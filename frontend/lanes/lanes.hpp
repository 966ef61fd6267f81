#pragma once
// The page's state and flows: one lane per companion, the launcher's own state, and the flows
// and event handlers that move them. All of it lives in reactive cells; the screen only reads
// them (and sets `selected_id` and a lane's stage on LAUNCH).
//
//   lanes::Signals s;                // the four signals, in their order
//   lanes::subscribe(s.lane_list);   // the two handlers, and the task awaiting their registration
//   lanes::start(s);                 // the start-up flow (a task: runs on the next executor turn)
//
// Flows and handlers read cells with peek() (never subscribing) and replace values whole.
#include "shell/wire.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lanes {

struct Checking {
    bool operator==(const Checking&) const = default;
};
struct Ready {
    std::string version;
    bool not_installed = false;
    bool watch = false;
    bool offline = false;
    bool operator==(const Ready&) const = default;
};
struct Applying {
    std::string text;
    std::uint32_t pct = 0;
    bool updating = false;
    bool operator==(const Applying&) const = default;
};
struct Busy {
    std::string text;
    bool operator==(const Busy&) const = default;
};
struct Restored {
    std::string text;
    bool operator==(const Restored&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
using Stage = std::variant<Checking, Ready, Applying, Busy, Restored, Failed>;

namespace own {
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct Applying {
    std::string text;
    std::uint32_t pct = 0;
    bool operator==(const Applying&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
} // namespace own
using Own = std::variant<own::Checking, own::Applying, own::Done, own::Failed>;

// Handed around by value: copies share one stage cell.
struct Lane {
    std::string id;
    std::string name;
    std::string game;
    ui::Cell<Stage> stage{Stage{Checking{}}};
};

struct Signals {
    ui::Cell<std::vector<Lane>> lane_list{std::vector<Lane>{}};
    ui::Cell<std::string> selected_id{std::string{}};
    ui::Cell<Own> own_state{Own{own::Checking{}}};
    ui::Cell<std::string> version_text{std::string{}};
};

// Event objects as the two handlers read them: only `payload` counts.
struct StatusEnvelope {
    shell::Status payload;
};
struct ProgressEnvelope {
    shell::Progress payload;
};
std::optional<StatusEnvelope> read_status_envelope(const ui::Value& event);
std::optional<ProgressEnvelope> read_progress_envelope(const ui::Value& event);

ui::Task start(Signals signals);
ui::Task check(Lane lane);
// Sets the lane to "> preparing" at once, then starts the apply task.
void apply(Lane lane, bool updating);
ui::Task launch(Lane lane, bool watch);
ui::Task open(std::string id, shell::Link link);
// Registers both event handlers and starts the task that awaits their registrations.
void subscribe(ui::Cell<std::vector<Lane>> lane_list);

// The handlers themselves.
void on_status(const ui::Cell<std::vector<Lane>>& lane_list, const ui::Value& event);
void on_progress(const ui::Cell<std::vector<Lane>>& lane_list, const ui::Value& event);

// The first lane whose id equals `app` byte for byte; reads without subscribing.
std::optional<Lane> lane_of(const ui::Cell<std::vector<Lane>>& lane_list, std::string_view app);

// Whole percent of `got` out of `total`, or none when got x 100 would overflow.
std::optional<std::uint32_t> percent(std::uint64_t got, std::uint64_t total);

// The status lines.
std::string updating_launcher_text(std::string_view to);
std::string launcher_installing_text(std::string_view version);
inline constexpr const char* preparing_text = "> preparing";
inline constexpr const char* launching_text = "> launching";
std::string restored_text(std::string_view name, std::string_view version);
std::string verifying_text(std::string_view version);
std::string installing_text(std::string_view version);
std::string watching_text(std::string_view version, std::uint64_t hold_secs);
std::string rolled_back_text(std::string_view from, std::string_view to);
std::string downloading_name_text(std::string_view name, std::uint32_t pct);
std::string downloading_update_text(std::uint32_t pct);

} // namespace lanes
