// The embedded page holds exactly its files, and each picture and font is what the page expects:
// the stated size and kind (8-bit RGBA PNG, baseline JPEG, WOFF2).
#include "platform/shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads n bytes starting at `at` as a big-endian number; b.at() makes a read past the end throw
// instead of reading out of bounds.
std::uint32_t be(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// Width and height as read from the file header, with a kind string that the tests compare against
// the expected kind.
struct Picture {
    std::string kind;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads the size from the PNG header chunk, or from the JPEG frame header; "png" only for 8-bit
// RGBA, "jpeg" only for a baseline frame.
std::optional<Picture> picture(const Bytes& b) {
    // The fixed eight-byte PNG signature. After it, the first chunk's type sits at offset 12,
    // width at 16, height at 20, bit depth at 24 and colour type at 25.
    static const Bytes png_magic = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The size check ensures that every header byte read below exists.
    if (b.size() > 29 && std::equal(png_magic.begin(), png_magic.end(), b.begin()) &&
        be(b, 12, 4) == be(Bytes{'I', 'H', 'D', 'R'}, 0, 4)) {
        // A bit depth of 8 with colour type 6 is 8-bit RGBA. Any other combination is reported as
        // "other png", so the kind check fails.
        const bool rgba8 = b[24] == 8 && b[25] == 6;
        return Picture{rgba8 ? "png" : "other png", be(b, 16, 4), be(b, 20, 4)};
    }
    // A JPEG opens with FF D8. The scan then steps from segment to segment while each starts with
    // an FF marker byte.
    if (b.size() > 4 && b[0] == 0xff && b[1] == 0xd8) {
        std::size_t at = 2;
        // Nine bytes past `at` must exist, because a frame header's height and width are read from
        // at+5 to at+8.
        while (at + 9 < b.size() && b[at] == 0xff) {
            const std::uint8_t marker = b[at + 1];
            // Markers C0 to CF are frame headers, except C4, C8 and CC, which are not. Only C0,
            // the baseline frame, counts as "jpeg". Height comes before width in the frame.
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                marker != 0xcc)
                return Picture{marker == 0xc0 ? "jpeg" : "other jpeg", be(b, at + 7, 2),
                               be(b, at + 5, 2)};
            // The two-byte segment length counts itself but not the marker. For example, at = 2
            // with length 16 moves to 20.
            at += 2 + be(b, at + 2, 2);
        }
    }
    return std::nullopt;
}

// Hashed names are set aside by prefix, so the rest can be compared exactly with a fixed list, and
// an extra or missing file fails.
TEST(PageFiles, TableHoldsExactlyThePageFiles) {
    std::set<std::string> paths;
    std::set<std::string> stamped;
    for (const auto& entry : kestrix::assets::embedded().list()) {
        std::string p(entry.path);
        // The build stamps the loader, the module and the tokens sheet; their names vary.
        if (p.starts_with("/launcher-") || p.starts_with("/corvane-tokens-"))
            stamped.insert(p);
        else
            paths.insert(p);
    }
    // Three stamped names are expected: the loader, the module and the tokens sheet.
    EXPECT_EQ(stamped.size(), 3u);
    const std::set<std::string> fixed = {
        "/index.html",
        "/fonts/chakra-petch-500.woff2",
        "/fonts/chakra-petch-600.woff2",
        "/fonts/chakra-petch-700.woff2",
        "/fonts/ibm-plex-sans-400.woff2",
        "/fonts/ibm-plex-sans-500.woff2",
        "/fonts/ibm-plex-sans-600.woff2",
        "/fonts/jetbrains-mono-400.woff2",
        "/fonts/jetbrains-mono-500.woff2",
        "/fonts/jetbrains-mono-600.woff2",
        "/fonts/roboto-condensed.woff2",
        "/fonts/cinzel-700.woff2",
        "/logo/corvane-flame.png",
        "/logo/corvane-mark.png",
        "/logo/skarnet-mark.png",
        "/logo/skarnet-wordmark.png",
        "/logo/orlune-medallion.png",
        "/backgrounds/hero-map.jpg",
        "/backgrounds/brakkon-stack-map.jpg",
        "/backgrounds/brakkon-stack-census.png",
        "/backgrounds/brakkon-stack-heat.png",
        "/logo/corvane/installer.html",
        "/logo/corvane/flame.py",
        "/logo/corvane/flame.path",
        "/logo/corvane/core.path",
    };
    EXPECT_EQ(paths, fixed);
}

// The expected sizes are checked together, as pairs, so a failure shows both values.
TEST(PageFiles, PicturesHaveTheirKindAndSize) {
    struct Case {
        const char* path;
        Picture want;
    };
    const std::vector<Case> cases = {
        {"/logo/corvane-flame.png", {"png", 92, 150}},
        {"/logo/corvane-mark.png", {"png", 1024, 1024}},
        {"/logo/skarnet-mark.png", {"png", 1024, 1024}},
        {"/logo/skarnet-wordmark.png", {"png", 1044, 172}},
        {"/logo/orlune-medallion.png", {"png", 505, 544}},
        {"/backgrounds/hero-map.jpg", {"jpeg", 2200, 1540}},
        {"/backgrounds/brakkon-stack-map.jpg", {"jpeg", 768, 768}},
        {"/backgrounds/brakkon-stack-census.png", {"png", 768, 768}},
        {"/backgrounds/brakkon-stack-heat.png", {"png", 512, 512}},
    };
    for (const Case& c : cases) {
        auto bytes = kestrix::assets::embedded().get(c.path);
        ASSERT_TRUE(bytes.has_value()) << c.path;
        auto got = picture(*bytes);
        ASSERT_TRUE(got.has_value()) << c.path;
        EXPECT_EQ(got->kind, c.want.kind) << c.path;
        EXPECT_EQ(std::make_pair(got->width, got->height),
                  std::make_pair(c.want.width, c.want.height))
            << c.path;
    }
}

// A font must be longer than four bytes, so its first four can be read as the "wOF2" signature.
TEST(PageFiles, FontsAreWoff2AndTheFlamePathsFitTheirBox) {
    for (const auto& entry : kestrix::assets::embedded().list()) {
        if (!entry.path.starts_with("/fonts/"))
            continue;
        auto bytes = kestrix::assets::embedded().get(entry.path);
        ASSERT_TRUE(bytes.has_value() && bytes->size() > 4) << entry.path;
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "wOF2") << entry.path;
    }
    // SVG path data: commands and numbers only, every coordinate inside the 100 by 100 box.
    for (const char* path : {"/logo/corvane/flame.path", "/logo/corvane/core.path"}) {
        auto bytes = kestrix::assets::embedded().get(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        const std::string d(bytes->begin(), bytes->end());
        EXPECT_EQ(d.front(), 'M') << path;
        std::string number;
        // A space is added at the end, so a number that ends the text is still checked.
        for (char ch : d + " ") {
            // Digits and dots collect into one number. A minus sign would end the number, and it
            // is refused as a character below, so only non-negative coordinates pass.
            if ((ch >= '0' && ch <= '9') || ch == '.') {
                number += ch;
                continue;
            }
            if (!number.empty()) {
                // stod reads the collected number, which is then checked against the 0 to 100 box.
                const double v = std::stod(number);
                EXPECT_TRUE(v >= 0 && v <= 100) << path << ": " << number;
                number.clear();
            }
            // Every other character must be an SVG path command letter, a space or a newline.
            EXPECT_NE(std::string("MCLHVZSQTAmclhvzsqta \n").find(ch), std::string::npos)
                << path << ": " << ch;
        }
    }
}

} // namespace
