/*
 * Checks that each bridge key is 64 lowercase hex characters and new on each call, and that
 * bridge_script quotes it, includes the drag attribute and fills every "@" placeholder.
 */
#include "platform/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrix::shell {
namespace {

TEST(BridgeKeyTest, KeyIsFreshHexAndOnlyInTheScript) {
    std::string a = make_bridge_key();
    std::string b = make_bridge_key();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string script = bridge_script(a);
    EXPECT_NE(script.find("\"" + a + "\""), std::string::npos);
    EXPECT_NE(script.find(DRAG_ATTRIBUTE), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos); // every placeholder filled
}

} // namespace
} // namespace kestrix::shell
