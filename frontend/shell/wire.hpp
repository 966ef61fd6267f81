#pragma once
// The records of the host's answers and events, their readers, and the typed calls.
//
//   shell::Call<shell::Lineup> r = co_await shell::lineup();
//   if (r) use(r->apps); else show(shell::refusal_text(r.error()));
//
// A reader takes a page value and gives the record or a short error message. Rules for every
// record: listed keys are required, other keys are ignored, tags compare exactly, a text field
// holds text, a boolean field a boolean, and a whole-number field a non-negative safe integer or
// a big integer from 0 to 2^64 - 1. A typed call turns an unreadable answer into a text refusal,
// so callers handle it like any refusal.
#include "base/expected.hpp"
#include "ui/task.hpp"
#include "ui/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace shell {

template <class T> using Read = kestrix::Expected<T, std::string>;
// The record, or the refusal as it arrived (an unreadable answer becomes a text refusal).
template <class T> using Call = kestrix::Expected<T, ui::Value>;

struct Listed {
    std::string id;
    std::string name;
    std::string game;
    bool operator==(const Listed&) const = default;
};

struct Lineup {
    std::vector<Listed> apps;
    std::string picked;
};

struct Launch {
    std::string version;
    bool offline = false;
};
struct Update {
    std::string from;
    std::string to;
};
struct Install {
    std::string version;
};
using Decision = std::variant<Launch, Update, Install>;

struct Current {};
struct Unasked {};
struct Behind {
    std::string from;
    std::string to;
};
using SelfDecision = std::variant<Current, Unasked, Behind>;

struct Ready {
    std::string version;
};
using Landed = std::variant<Ready>;

struct Running {
    std::string version;
};
struct Recovered {
    std::string version;
};
using Report = std::variant<Running, Recovered>;

struct LaunchAsk {
    bool watch = false;
};

struct Verifying {
    std::string version;
};
struct Installing {
    std::string version;
};
struct Watching {
    std::string version;
    std::uint64_t hold_secs = 0;
};
struct RolledBack {
    std::string from;
    std::string to;
};
using Step = std::variant<Verifying, Installing, Watching, RolledBack>;

struct Status {
    std::string app;
    Step step;
};

struct Progress {
    std::string app;
    std::uint64_t got = 0;
    std::uint64_t total = 0;
};

struct Fail {
    enum class Kind { Check, Apply, Launch, Chrome, Open };
    Kind kind;
    std::string message;
};

// The answer of commands that carry nothing (null or undefined).
struct Nothing {};

enum class Link { Site, Discord };

Read<Lineup> read_lineup(const ui::Value& v);
Read<Listed> read_listed(const ui::Value& v);
Read<Decision> read_decision(const ui::Value& v);
Read<SelfDecision> read_self_decision(const ui::Value& v);
Read<Landed> read_landed(const ui::Value& v);
Read<Report> read_report(const ui::Value& v);
Read<Step> read_step(const ui::Value& v);
Read<Status> read_status(const ui::Value& v);
Read<Progress> read_progress(const ui::Value& v);
Read<Fail> read_fail(const ui::Value& v);
Read<Nothing> read_nothing(const ui::Value& v);
Read<std::string> read_text(const ui::Value& v);

// The fixed sentence shown for every refusal that is not a readable Fail.
inline constexpr const char* unrecognisable_refusal =
    "the kestrix refused in an unrecognisable shape";

// One line for the screen from any refusal: a Fail's message as written, else the fixed
// sentence.
std::string refusal_text(const ui::Value& refusal);

// The typed calls. Argument objects are built fresh for every call.
ui::Async<Call<SelfDecision>> self_check();
ui::Async<Call<Landed>> apply_self_update();
ui::Async<Call<Lineup>> lineup();
ui::Async<Call<Decision>> check_app(std::string companion);
ui::Async<Call<Landed>> apply_update(std::string companion);
ui::Async<Call<Report>> ask(std::string companion, LaunchAsk ask);
ui::Async<Call<Nothing>> open_link(std::string companion, Link link);
ui::Async<Call<std::string>> launcher_version();
// Asks the host to close the window; whatever comes back is dropped.
ui::Async<void> quit();

} // namespace shell
