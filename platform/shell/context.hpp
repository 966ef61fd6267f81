#pragma once
// The application context the shell is built from: identity, the window, the page source, the
// bridge switch, the resolved grant of plugin commands, the window icon and the asset lookup.
// Plain data, built once on the context thread and read-only afterwards (any thread may read it).
#include "platform/shell/asset_protocol.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // dot-separated pre-release identifiers, empty when none
    std::string build; // dot-separated build identifiers, empty when none

    std::string to_string() const;
};

struct Identity {
    std::string product_name;
    Version version;
    std::string identifier;
};

struct PackageRecord {
    std::string name; // short name
    Version version;
    std::string authors;
    std::string description;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
    std::string label;
    std::string url; // a page of the asset table
    std::string title;
    double width = 800;
    double height = 600;
    bool decorations = true;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    std::optional<Rgba> background;
};

// Who may call one plugin command: local pages only, of windows whose label matches.
struct Grant {
    bool local_pages_only = true;
    std::string window; // exact label
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

using AssetLookup = std::function<std::optional<Served>(std::string_view uri_path)>;

struct AppContext {
    Identity identity;
    PackageRecord package;
    std::vector<WindowConfig> windows;
    std::string frontend_dist;
    std::string dev_url;
    bool global_bridge = true;
    std::optional<std::string> csp; // none: no Content-Security-Policy header is sent
    std::vector<std::string> packaging_icons;
    std::map<std::string, Grant> allowed; // plugin commands, "plugin:<plugin>|<command>"
    std::map<std::string, Grant> denied;
    Icon icon;
    AssetLookup assets;
};

} // namespace kestrix::shell
