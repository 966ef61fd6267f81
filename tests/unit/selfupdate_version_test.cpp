/*
 * Checks how a version string is split into parts and how two part lists are ordered.
 * version_parts cuts the text at each '.' and reads an empty piece as 0. A piece of ASCII digits
 * that fits in 64 bits becomes a number, with leading zeros dropped, and any other piece stays
 * text. compare_versions then orders two such lists, and each ordering case is checked in both
 * directions.
 */
#include "native/selfupdate/version.hpp"

#include <gtest/gtest.h>

namespace kestrix::selfupdate {
namespace {

// Renders parts so they can be compared with an expected string: numbers in decimal, text in
// single quotes, separated by spaces, so "0.4.0+build" reads 0 4 '0+build'.
std::string show(const std::vector<VersionPart>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += ' ';
        }
        if (const auto* n = std::get_if<Num>(&part)) {
            out += std::to_string(n->value);
        } else {
            out += "'" + std::get<Text>(part).text + "'";
        }
    }
    return out;
}

// "18446744073709551615" is the largest 64-bit value and stays a number, while one more than that
// falls back to text rather than wrapping.
TEST(VersionPartsTest, PiecesAndTheirKinds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0.3.6", "0 3 6"},
        {"", "0"},
        {".", "0 0"},
        {"1..2", "1 0 2"},
        {".1.", "0 1 0"},
        {"007", "7"},
        {"+1", "'+1'"},
        {"-1", "'-1'"},
        {"1a", "'1a'"},
        {"0-beta.1", "'0-beta' 1"},
        {"1 .2", "'1 ' 2"},
        {"0.4.0+build", "0 4 '0+build'"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "'18446744073709551616'"},
        {"99999999999999999999", "'99999999999999999999'"},
        {"000000000000000000000000001", "1"},
        {"\xd9\xa3", "'\xd9\xa3'"}, // a digit of another script is not a number
    };
    for (const auto& [text, parts] : cases) {
        EXPECT_EQ(show(version_parts(text)), parts) << text;
    }
}

// Shorter lists sort first when one is a prefix of the other: "1.2" is below "1.2.0", and "1."
// reads as 1 0, so it is above "1".
TEST(VersionOrderTest, Examples) {
    struct Case {
        std::string a, b;
        std::strong_ordering order;
    };
    const auto lower = std::strong_ordering::less;
    const auto equal = std::strong_ordering::equal;
    const auto higher = std::strong_ordering::greater;
    const std::vector<Case> cases = {
        {"1.9", "1.10", lower},
        {"2", "10", lower},
        {"1.2", "1.2.0", lower},
        {"1.2", "1.2a", lower},
        {"1.0.0", "1.0.0-beta", lower},
        {"B", "a", lower},
        {"1.02", "1.2", equal},
        {"1..2", "1.0.2", equal},
        {"1.", "1", higher},
        // A number too big for 64 bits is text, so above every number in its place.
        {"0.18446744073709551615", "0.18446744073709551616", lower},
        {"0.99999999999999999999", "0.1", higher},
        {"0-alpha", "0-beta", lower},
        {"1.2.3", "1.2.3", equal},
        {"", "0", equal},
        // Bytes are compared unsigned: a byte above 0x7f sorts after ASCII.
        {"1.z", "1.\xc3\xa9", lower},
    };
    // Flipping the expected ordering with 0 <=> order gives the answer for the swapped pair: 0 <=>
    // less is greater, and equal stays equal.
    for (const auto& c : cases) {
        const auto a = version_parts(c.a), b = version_parts(c.b);
        EXPECT_EQ(compare_versions(a, b), c.order) << c.a << " vs " << c.b;
        // And the same pair read the other way round.
        EXPECT_EQ(compare_versions(b, a), 0 <=> c.order) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace kestrix::selfupdate
