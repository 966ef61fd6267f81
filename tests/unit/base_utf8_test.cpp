#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace kestrix::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

TEST(Utf8RepairTest, EachIllFormedSequenceBecomesOneReplacement) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5 \xF4\x8F\xBF\xBF", // é € and U+10FFFF
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5 \xF4\x8F\xBF\xBF"},
        {"/home/caf\xE9/Skarnet", "/home/caf" + R + "/Skarnet"}, // Latin-1
        {"\xE9t\xE9", R + "t" + R},
        {"\x80", R},            // a lone continuation byte
        {"\xC3", R},            // cut off at the end
        {"\xE2\x82", R},        // a three-byte start cut off: one replacement
        {"\xE2\x82x", R + "x"}, // ... broken off by an ASCII byte
        {"\xF0\x9F\x94", R},    // a four-byte start cut off
        {"\xF0\x9F\x94\xE2\x82\xAC", R + "\xE2\x82\xAC"}, // ... broken off by a whole sequence
        {"\xC0\xAF", R + R},                              // overlong: C0 can start nothing
        {"\xE0\x80\xAF", R + R + R},                      // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},                      // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},              // beyond U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF\xFE", R + R},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto& [in, out] : cases) {
        const std::string repaired = repair(in);
        EXPECT_EQ(repaired, out) << ::testing::PrintToString(in);
        EXPECT_TRUE(valid(repaired)) << ::testing::PrintToString(in);
        EXPECT_EQ(valid(in), in == out) << ::testing::PrintToString(in);
    }
}

} // namespace
} // namespace kestrix::utf8
