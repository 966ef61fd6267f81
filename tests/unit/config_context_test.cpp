/*
 * Checks what the generated configuration hands the shell. granted_commands lists the plugin
 * commands the page may call, and generated_context builds the window, identity, permissions and
 * icons around the asset lookup passed in. The permission tests pin the count per plugin and the
 * window commands that must stay out, so the page can drag and maximise the window but not move,
 * resize, hide or close it. The packaging test reads the icon files from disk and parses the PNG
 * and ICO layouts by hand, checking each one's size against the list in the context.
 */
#include "native/config/config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        // Commands have the form plugin:NAME|command. "plugin:" is 7 characters, so for
        // "plugin:window|close" the bar is at 13 and substr(7, 6) gives window.
        per_plugin[c.substr(7, bar - 7)]++;
    }
    // These counts add up to 93, so the size check against GRANTED_COMMANDS above holds only if
    // that constant is 93 as well.
    const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                                 {"menu", 22}, {"path", 8},    {"resources", 1},
                                                 {"tray", 12}, {"webview", 4}, {"window", 29}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
}

TEST(CapabilityTest, NoCommandThatChangesTheWindowBesidesTheDragRegionOnes) {
    auto commands = granted_commands();
    auto has = [&](std::string_view c) {
        return std::find(commands.begin(), commands.end(), c) != commands.end();
    };
    // These four are what a drag region needs: the event listeners plus dragging and maximising.
    // All of them must be granted.
    for (const char* c :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
          "plugin:window|internal_toggle_maximize"}) {
        EXPECT_TRUE(has(c)) << c;
    }
    for (const char* c :
         {"plugin:window|close", "plugin:window|hide", "plugin:window|show",
          "plugin:window|minimize", "plugin:window|set_position", "plugin:window|set_size",
          "plugin:window|set_title", "plugin:window|destroy", "plugin:webview|set_webview_size"}) {
        EXPECT_FALSE(has(c)) << c;
    }
}

TEST(ConfigurationTest, ContextHoldsTheWindowIdentityAndIcon) {
    bool looked_up = false;
    // The lookup records that it ran and answers nothing; the test only needs to know that it is
    // the one the context calls.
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
        // Every grant is tied to the main window and to locally served pages.
        EXPECT_TRUE(grant.local_pages_only) << command;
        EXPECT_EQ(grant.window, "main") << command;
    }
    EXPECT_EQ(ctx.icon.width, 16u);
    // 1024 bytes is 16 by 16 pixels at four bytes each, so the icon is square.
    EXPECT_EQ(ctx.icon.rgba.size(), 1024u);
    EXPECT_EQ(ctx.packaging_icons.size(), 5u);
    ctx.assets("/");
    EXPECT_TRUE(looked_up); // the lookup is moved in unchanged
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Bytes are shifted in most significant first, so 00 00 01 00 reads as 256.
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    }
    return v;
}

// Width and height of an 8-bit RGBA PNG image, or 0 by 0 for anything else.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view bytes) {
    // A PNG starts with its 8-byte signature, then the IHDR chunk's length and its name at 12, the
    // width at 16, the height at 20, the bit depth at 24 and the colour type at 25. 33 bytes cover
    // the signature and the whole IHDR chunk.
    if (bytes.size() < 33 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" ||
        bytes.substr(12, 4) != "IHDR" || bytes[24] != 8 || bytes[25] != 6) {
        return {0, 0};
    }
    return {big_endian(bytes, 16), big_endian(bytes, 20)};
}

// The images of an ICO file by their size, each as the PNG it holds.
std::map<std::uint32_t, std::string> ico_images(std::string_view bytes) {
    std::map<std::uint32_t, std::string> out;
    // ICO fields are little-endian, unlike the PNG ones, so the low byte comes first.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes.at(at)) |
               static_cast<unsigned char>(bytes.at(at + 1)) << 8;
    };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    };
    // An ICO header is a reserved zero, the type 1 for icons, and then the number of images at
    // byte 4.
    if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1) {
        return out;
    }
    for (std::size_t i = 0, n = u16(4); i < n; ++i) {
        // Each directory entry is 16 bytes long and they start at byte 6. An entry holds the width
        // byte at offset 0, the data length at 8 and the data offset at 12.
        const std::size_t entry = 6 + 16 * i;
        // A width byte of 0 stands for 256, which does not fit in a byte, so it is mapped before
        // both the size check and the map key.
        const std::uint32_t side = static_cast<unsigned char>(bytes.at(entry));
        const std::string png(bytes.substr(u32(entry + 12), u32(entry + 8)));
        EXPECT_EQ(png_size(png), std::make_pair(side == 0 ? 256u : side, side == 0 ? 256u : side));
        out.emplace(side == 0 ? 256 : side, png);
    }
    return out;
}

TEST(PackagingIconsTest, EveryListedFileExistsAtItsSizeFromTheOneArt) {
    const auto ctx = generated_context({});
    // The icon files are read from native/config, found two levels up from the test data folder.
    const auto folder =
        std::filesystem::path(KESTRIX_TEST_DATA).parent_path().parent_path() / "native/config";
    // The installer's five: 32, 128, double-density 128, the multi-size ICO and a large one.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256},
        {"icons/icon.ico", 0},   {"icons/icon.png", 512},
    };
    std::vector<std::string> listed(ctx.packaging_icons.begin(), ctx.packaging_icons.end());
    std::vector<std::string> names;
    for (const auto& [name, side] : expected) {
        names.push_back(name);
    }
    ASSERT_EQ(listed, names);

    const auto icon_group = ico_images(read_bytes(folder / "icons/icon.ico"));
    std::vector<std::uint32_t> group_sizes;
    for (const auto& [side, png] : icon_group) {
        group_sizes.push_back(side);
    }
    // std::map keeps its keys sorted, so the sizes come out in ascending order whatever the entry
    // order in the file.
    EXPECT_EQ(group_sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
    for (const auto& [name, side] : expected) {
        if (side == 0) {
            continue;
        }
        const auto path = folder / name;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        const std::string png = read_bytes(path);
        EXPECT_EQ(png_size(png), std::make_pair(side, side)) << name;
        // Drawn by the same hand as the icon group: where the group has the size, the same image.
        if (auto same = icon_group.find(side); same != icon_group.end()) {
            EXPECT_EQ(png, same->second) << name;
        }
    }
}

} // namespace
} // namespace kestrix::config
