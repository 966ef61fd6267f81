#pragma once
// What every command body is given: the shell's handle, the timing settings and the outside
// parties (addresses, release key). The shipped program always passes the compiled-in constants;
// tests shorten the timings and point the parties at loopback servers.
#include "native/net/parties.hpp"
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
};

} // namespace kestrix::commands
