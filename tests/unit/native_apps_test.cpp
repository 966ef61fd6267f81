/*
 * Checks the companion catalogue. A lookup matches only an exact id, so case or surrounding spaces
 * make it miss, and a miss returns an error whose message quotes the id. The catalogue holds two
 * records in a fixed order, and only the first carries an api.
 */
#include "native/apps.hpp"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(CatalogTest, FindsByExactId) {
    EXPECT_EQ(apps::find_companion("companion")->name, "Skarnet");
    EXPECT_EQ(apps::find_companion("orlune")->name, "Orlune");
    // The display name "Skarnet" is not an id, so it misses too, and the empty id yields a message
    // with empty backticks.
    for (std::string_view id : {"Companion", "ORLUNE", " orlune", "orlune ", "", "Skarnet"}) {
        auto found = apps::find_companion(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(found.error().message(),
                  "`" + std::string(id) + "` is not a companion this launcher knows");
    }
}

TEST(CatalogTest, RecordsInOrderAndOnlyTheFirstReports) {
    ASSERT_EQ(apps::CATALOG.size(), 2u);
    EXPECT_EQ(apps::CATALOG[0].id, "companion");
    EXPECT_EQ(apps::CATALOG[0].exe, "Skarnet.exe");
    EXPECT_EQ(apps::CATALOG[0].folder.size(), 1u);
    EXPECT_TRUE(apps::CATALOG[0].api.has_value());
    EXPECT_EQ(apps::CATALOG[1].exe, "orlune.exe");
    EXPECT_EQ(apps::CATALOG[1].folder.size(), 3u);
    EXPECT_FALSE(apps::CATALOG[1].api.has_value());
    for (const auto& app : apps::CATALOG) {
        EXPECT_EQ(app.site.substr(0, 8), "https://");
        EXPECT_NE(app.site.back(), '/');
        EXPECT_EQ(app.discord.substr(0, 8), "https://");
    }
}

} // namespace
} // namespace kestrix
