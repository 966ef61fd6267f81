/*
 * Assembles the application's fixed context: identity and package version, the one main window,
 * frontend locations, icons and permission grants. granted_commands flattens SETS into
 * "plugin:<plugin>|<command>" strings, then sorts them and drops repeats. generated_context turns
 * each string into a grant for the "main" window and moves the asset lookup in last.
 * generated_context_thunk runs the same build into an out-parameter for a thread body.
 */
#include "config.hpp"

#include <algorithm>

namespace kestrix::config {

namespace {

// One plugin's name and the command names granted under it.
struct PluginSet {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// The shell's core default sets, in the order `core:default` expands them, then the one
// permission the program adds (window dragging). None of the window commands granted here
// changes the window except the two the drag region uses.
const PluginSet SETS[] = {
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"window",
     {"get_all_windows",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "is_always_on_top",
      "title",
      "theme",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "is_skip_taskbar",
      "activity_state",
      "internal_toggle_maximize"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "webview_scale"}},
    {"app",
     {"version", "name", "identifier", "default_window_icon", "theme", "locale", "bundle_type",
      "data_store_identifiers"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu",
      "set_as_help_menu",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
      "icon"}},
    {"window", {"start_dragging"}},
};

} // namespace

// The sets hold 93 names with no repeat within a plugin, which matches GRANTED_COMMANDS. Names
// shared across plugins, such as is_enabled under window and menu, stay distinct because the
// plugin is part of each string. Example: "plugin:window|start_dragging".
std::vector<std::string> granted_commands() {
    std::vector<std::string> out;
    for (const PluginSet& set : SETS) {
        for (std::string_view command : set.commands) {
            out.push_back("plugin:" + std::string(set.plugin) + "|" + std::string(command));
        }
    }
    // The sort is bytewise, so "plugin:app|…" comes before "plugin:event|…". std::unique needs
    // this sorted input to drop repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

shell::AppContext generated_context(shell::AssetLookup assets) {
    shell::AppContext ctx;
    // The same version value is used for both the identity and the package.
    const shell::Version version{0, 3, 6, "", ""};
    ctx.identity = {std::string(PRODUCT_NAME), version, std::string(IDENTIFIER)};
    ctx.package = {std::string(SHORT_NAME), version, "", ""};

    shell::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::string(PRODUCT_NAME);
    window.width = 1060;
    window.height = 600;
    window.decorations = false;
    window.resizable = false;
    window.background = shell::Rgba{12, 13, 19, 255};
    ctx.windows.push_back(std::move(window));

    ctx.frontend_dist = "../dist";
    ctx.dev_url = "http://localhost:1420";
    ctx.global_bridge = true;
    // Leaves the context with no content security policy.
    ctx.csp.reset();
    ctx.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.ico", "icons/icon.png"};

    // The returned vector lives for the whole loop, so its strings can be moved out. emplace keeps
    // the first grant if a key is already present.
    for (std::string& command : granted_commands()) {
        ctx.allowed.emplace(std::move(command), shell::Grant{true, "main"});
    }

    ctx.icon.width = 16;
    ctx.icon.height = 16;
    // Copies 1024 bytes, which is 16 × 16 pixels × 4 channels.
    ctx.icon.rgba.assign(WINDOW_ICON_RGBA.begin(), WINDOW_ICON_RGBA.end());
    ctx.assets = std::move(assets);
    return ctx;
}

// Stores the result only after the build returns.
void generated_context_thunk(shell::AssetLookup assets, std::optional<shell::AppContext>& out) {
    out = generated_context(std::move(assets));
}

} // namespace kestrix::config
