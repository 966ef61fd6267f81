// Reading values packed by the page's script side (web/pre.js).
#include "ui/packed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using ui::Array;
using ui::BigInt;
using ui::Null;
using ui::Object;
using ui::Value;

// Each case pairs a packed string with the value it must unpack to: one tag letter, then for
// numbers and big integers the digits closed by a semicolon, for strings the bytes closed by a NUL
// with backslash escapes, and for arrays and objects a count closed by a semicolon followed by
// that many items or key and value pairs.
TEST(Unpack, EveryKindAsThePagePacksIt) {
    struct Case {
        std::string packed;
        Value want;
    };
    const std::vector<Case> cases = {
        {"u", Value()},
        {"n", Null{}},
        {"T", true},
        {"F", false},
        {"d512;", 512.0},
        {"d-1.5;", -1.5},
        {"d1e+21;", 1e21},
        {"d5e-324;", 5e-324},
        {"b18446744073709551616;", BigInt{"18446744073709551616"}},
        {"b-7;", BigInt{"-7"}},
        {"s\0"s, ""},
        {"sa\\\\b\\0c\0"s, "a\\b\0c"s},
        {"s\xF0\x9F\x8E\xAE\0"s, "\xF0\x9F\x8E\xAE"},
        {"a0;", Array{}},
        {"a3;d1;uss\0"s, Array{1.0, Value(), "s"}},
        {"o0;", Object{}},
        {"o2;event\0slauncher-progress\0payload\0o3;app\0scompanion\0got\0b512;total\0d1024;"s,
         Object{
             {"event", "launcher-progress"},
             {"payload", Object{{"app", "companion"}, {"got", BigInt{"512"}}, {"total", 1024.0}}}}},
        {"o1;\\0k\0n"s, Object{{"\0k"s, Null{}}}},
    };
    // The s suffix keeps embedded NULs inside the std::string literals; without it the string
    // would end at the first NUL and the case would test something else.
    for (const Case& c : cases)
        EXPECT_EQ(ui::unpack(c.packed), c.want) << c.packed;
}

TEST(Unpack, NumbersTheScriptWorldWritesOutOfTheUsualForm) {
    // NaN never compares equal to itself, so it is checked with isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(ui::unpack("dNaN;").as_number()));
    EXPECT_EQ(ui::unpack("dInfinity;").as_number(), INFINITY);
    EXPECT_EQ(ui::unpack("d-Infinity;").as_number(), -INFINITY);
    // Negative zero equals zero under ==, so only signbit shows that the sign survived.
    EXPECT_TRUE(std::signbit(ui::unpack("d-0;").as_number()));
}

// Every malformed input reads as undefined rather than failing in some other way, including input
// that is valid up to a point and then stops or goes on too long.
TEST(Unpack, AnythingElseReadsAsUndefined) {
    const std::vector<std::string> junk = {
        "",
        "x",
        "uu",            // trailing data
        "d;",            // no digits
        "d12",           // no end
        "d12x;",         // not a number
        "b;",            // no digits
        "b1.5;",         // not whole
        "b--1;",         //
        "sabc",          // no end
        "sa\\x\0"s,      // unknown escape
        "sa\\",          // escape at the end
        "a2;u",          // fewer items than counted
        "a-1;",          // not a count
        "a99999999999;", // beyond any real array
        "o1;k\0"s,       // a key without its value
        "o1;k",          // a key without its end
    };
    for (const std::string& packed : junk)
        EXPECT_TRUE(ui::unpack(packed).is_undefined()) << packed;
    // Two hundred nested arrays, each counting one item, closed by a single undefined; the reader
    // must refuse this depth.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "a1;";
    EXPECT_TRUE(ui::unpack(deep + "u").is_undefined()) << "nesting far deeper than packed";
}

// Together with the previous test this places the reader's depth limit at 129 or more and under
// 200.
TEST(Unpack, TheDeepestValueThePackerWritesReadsBack) {
    std::string deepest;
    for (int i = 0; i < 129; ++i)
        deepest += "a1;";
    Value v = ui::unpack(deepest + "u");
    int levels = 0;
    // Walks into the first item of each array, counting levels until it reaches a value that is
    // not an array.
    for (const Value* at = &v; at->is_array(); at = &at->as_array().front())
        ++levels;
    EXPECT_EQ(levels, 129);
}

} // namespace
