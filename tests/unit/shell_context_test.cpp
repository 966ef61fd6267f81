/*
 * Checks that Version::to_string joins major, minor and patch with dots, adds a non-empty
 * pre-release after "-" and adds a non-empty build after "+".
 */
#include "platform/shell/context.hpp"

#include <gtest/gtest.h>

namespace kestrix::shell {
namespace {

TEST(VersionTest, StandardDottedForm) {
    EXPECT_EQ((Version{0, 3, 6, "", ""}.to_string()), "0.3.6");
    EXPECT_EQ((Version{1, 0, 0, "rc.1", ""}.to_string()), "1.0.0-rc.1");
    EXPECT_EQ((Version{1, 0, 0, "", "b5"}.to_string()), "1.0.0+b5");
    EXPECT_EQ((Version{10, 20, 30, "alpha", "x.y"}.to_string()), "10.20.30-alpha+x.y");
}

} // namespace
} // namespace kestrix::shell
