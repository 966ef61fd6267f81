#pragma once
// Best-effort window requests and the two events to the page. Failures are logged as
// warnings and never reach the caller.
#include "platform/shell/app_handle.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace kestrix::commands {

struct Step {
    struct Verifying {
        std::string version;
    };
    struct Installing {
        std::string version;
    };
    struct Watching {
        std::string version;
        std::uint64_t hold_secs;
    };
    struct RolledBack {
        std::string from;
        std::string to;
    };
    std::variant<Verifying, Installing, Watching, RolledBack> value;
};

bool main_window(shell::AppHandle& app);
void hide_main_window(shell::AppHandle& app);
void show_main_window(shell::AppHandle& app);
void emit_progress(shell::AppHandle& app, std::string_view id, std::uint64_t got,
                   std::uint64_t total);
void emit_status(shell::AppHandle& app, std::string_view id, Step step);

} // namespace kestrix::commands
