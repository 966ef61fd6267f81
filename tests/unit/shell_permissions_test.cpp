#include "native/config/config.hpp"
#include "platform/shell/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix::shell {
namespace {

TEST(PermissionsTest, GrantCoversLocalPagesOfMainOnly) {
    struct Case {
        std::string command, origin, window;
        bool allowed;
    };
    // Allowed: event listen and unlisten, and window start_dragging, internal_toggle_maximize and
    // is_maximized. Other window commands are refused. Matching is exact, so another window, a
    // differently cased label or plugin name, another scheme or host, an empty origin, or a
    // command without the plugin prefix all fail.
    const std::vector<Case> cases = {
        {"plugin:event|listen", "app://localhost", "main", true},
        {"plugin:event|unlisten", "app://localhost", "main", true},
        {"plugin:window|start_dragging", "app://localhost", "main", true},
        {"plugin:window|internal_toggle_maximize", "app://localhost", "main", true},
        {"plugin:window|is_maximized", "app://localhost", "main", true},
        {"plugin:window|set_title", "app://localhost", "main", false},
        {"plugin:window|close", "app://localhost", "main", false},
        {"plugin:window|hide", "app://localhost", "main", false},
        {"plugin:event|listen", "app://localhost", "second", false},
        {"plugin:event|listen", "app://localhost", "Main", false},
        {"plugin:event|listen", "app://other", "main", false},
        {"plugin:event|listen", "https://localhost", "main", false},
        {"plugin:event|listen", "", "main", false},
        {"plugin:Event|listen", "app://localhost", "main", false},
        {"lineup", "app://localhost", "main", false},
    };
    // generated_context({}) builds the context from empty input, and the Permissions under test is
    // constructed from that context.
    const AppContext context = config::generated_context({});
    Permissions permissions(context);
    // A failing case prints its command, origin and window, so the broken row can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(permissions.allowed(c.command, c.origin, c.window), c.allowed)
            << c.command << " " << c.origin << " " << c.window;
    }
}

} // namespace
} // namespace kestrix::shell
