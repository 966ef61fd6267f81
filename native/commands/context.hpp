#pragma once
// What every command body is given: the shell's handle, the timing settings and the outside
// parties (addresses, release key). The shipped program always passes the compiled-in constants;
// tests shorten the timings and point the parties at loopback servers.
//
// The layers below take only what they use, and a context turns into it where they are called:
// the network (the program's transfer service and the parties) and, for a usage note, its teller.
#include "native/net/parties.hpp"
#include "native/net/transfers.hpp"
#include "native/report/notes.hpp"
#include "native/report/run.hpp"
#include "platform/shell/app_handle.hpp"

#include <chrono>

namespace kestrix::commands {

inline constexpr std::uint64_t HEALTH_HOLD_SECS = 12;
inline constexpr std::uint64_t TELL_DEADLINE_SECS = 4;
inline constexpr std::uint64_t HANDOVER_WAIT_SECS = 30;

struct Timings {
    std::chrono::milliseconds hold{HEALTH_HOLD_SECS * 1000};
    std::chrono::milliseconds note_deadline{TELL_DEADLINE_SECS * 1000};
    std::chrono::seconds handover_wait{HANDOVER_WAIT_SECS};
};

struct Context {
    shell::AppHandle& app;
    Timings timings{};
    net::Parties parties{};
    // The calling page's: asked when nobody waits for the answer any more.
    std::shared_ptr<shell::StopSignal> stop{};

    // The transfer service is the worker pool's own, one per program.
    operator net::Network() const { return {net::Transfers::of(app.runtime()), parties, stop}; }

    operator report::Teller() const {
        auto run = app.state().get<report::Run>();
        return {*this, timings.note_deadline, run ? std::optional(run->value) : std::nullopt,
                app.package_version()};
    }
};

} // namespace kestrix::commands
