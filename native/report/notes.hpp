#pragma once
// Usage notes to a companion's own server: asked before every note whether sharing is on,
// bounded by one deadline, never failing the command that sends them.
#include "native/apps.hpp"
#include "native/commands/context.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace kestrix::report {

struct FirstRunOutcome {
    struct Passed {};
    struct LeftByItself {};
    struct Failed {
        std::int32_t exit_code;
    };
    std::variant<Passed, LeftByItself, Failed> value;
};

struct NoteEvent {
    struct UpdateInstalled {
        std::string from;
        std::string to;
    };
    struct FirstRun {
        std::string version;
        FirstRunOutcome outcome;
    };
    std::variant<UpdateInstalled, FirstRun> value;
};

// Never fails; every outcome ends in one log line.
asio::awaitable<void> tell_note(commands::Context& ctx, NoteEvent note, apps::AppRecord companion);

} // namespace kestrix::report
