/*
 * Pins the generated configuration: the per-plugin counts and sort order of the granted commands,
 * the window commands left out of the grant, the identity, window and icon that generated_context
 * builds, and how shell::Version prints. generated_context is given an asset lookup that flags
 * when it runs, which shows that the context calls that very function.
 */
#include "native/config/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrix::config {
namespace {

TEST(CapabilityTest, GrantHasTheCountsPerPlugin) {
    auto commands = granted_commands();
    EXPECT_EQ(commands.size(), GRANTED_COMMANDS);
    std::map<std::string, int> per_plugin;
    for (const auto& c : commands) {
        ASSERT_TRUE(c.starts_with("plugin:")) << c;
        auto bar = c.find('|');
        ASSERT_NE(bar, std::string::npos) << c;
        // The plugin name lies between the 7-character "plugin:" prefix and the bar;
        // "plugin:event|listen" gives event.
        per_plugin[c.substr(7, bar - 7)]++;
    }
    const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                                 {"menu", 22}, {"path", 8},    {"resources", 1},
                                                 {"tray", 12}, {"webview", 4}, {"window", 29}};
    EXPECT_EQ(per_plugin, expected);
    // The list must come out sorted in byte order, which is how std::is_sorted compares
    // std::string.
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
}

TEST(CapabilityTest, NoCommandThatChangesTheWindowBesidesTheDragRegionOnes) {
    auto commands = granted_commands();
    auto has = [&](std::string_view c) {
        return std::find(commands.begin(), commands.end(), c) != commands.end();
    };
    for (const char* c :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
          "plugin:window|internal_toggle_maximize"}) {
        EXPECT_TRUE(has(c)) << c;
    }
    // Any command that moves, resizes, hides, shows, retitles, minimises or ends the window must
    // be missing from the grant.
    for (const char* c :
         {"plugin:window|close", "plugin:window|hide", "plugin:window|show",
          "plugin:window|minimize", "plugin:window|set_position", "plugin:window|set_size",
          "plugin:window|set_title", "plugin:window|destroy", "plugin:webview|set_webview_size"}) {
        EXPECT_FALSE(has(c)) << c;
    }
}

TEST(ConfigurationTest, ContextHoldsTheWindowIdentityAndIcon) {
    bool looked_up = false;
    auto ctx = generated_context([&](std::string_view) {
        looked_up = true;
        return std::optional<shell::Served>{};
    });
    EXPECT_EQ(ctx.identity.product_name, "Corvane Launcher");
    EXPECT_EQ(ctx.identity.version.to_string(), "0.3.6");
    EXPECT_EQ(ctx.package.name, "kestrix");
    EXPECT_TRUE(ctx.package.authors.empty());
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Corvane Launcher");
    EXPECT_EQ(w.width, 1060.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.resizable);
    ASSERT_TRUE(w.background);
    EXPECT_EQ(
        (std::array<int, 4>{w.background->r, w.background->g, w.background->b, w.background->a}),
        (std::array<int, 4>{12, 13, 19, 255}));
    EXPECT_TRUE(ctx.global_bridge);
    EXPECT_FALSE(ctx.csp);
    EXPECT_EQ(ctx.allowed.size(), GRANTED_COMMANDS);
    EXPECT_TRUE(ctx.denied.empty());
    for (const auto& [command, grant] : ctx.allowed) {
        EXPECT_TRUE(grant.local_pages_only) << command;
        EXPECT_EQ(grant.window, "main") << command;
    }
    EXPECT_EQ(ctx.icon.width, 16u);
    // 1024 bytes at four per pixel is 256 pixels, which at a width of 16 gives 16 rows: a square
    // icon.
    EXPECT_EQ(ctx.icon.rgba.size(), 1024u);
    EXPECT_EQ(ctx.packaging_icons.size(), 5u);
    ctx.assets("/");
    EXPECT_TRUE(looked_up); // the lookup is moved in unchanged
}

TEST(VersionTest, StandardDottedForm) {
    // The pre-release follows a hyphen and the build a plus sign, each only when it is non-empty.
    // With both present this gives 10.20.30-alpha+x.y.
    EXPECT_EQ((shell::Version{0, 3, 6, "", ""}.to_string()), "0.3.6");
    EXPECT_EQ((shell::Version{1, 0, 0, "rc.1", ""}.to_string()), "1.0.0-rc.1");
    EXPECT_EQ((shell::Version{1, 0, 0, "", "b5"}.to_string()), "1.0.0+b5");
    EXPECT_EQ((shell::Version{10, 20, 30, "alpha", "x.y"}.to_string()), "10.20.30-alpha+x.y");
}

} // namespace
} // namespace kestrix::config
