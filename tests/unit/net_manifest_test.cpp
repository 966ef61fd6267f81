/*
 * Tests text bounding and the release manifest decoder. bounded_text trims white space, counts
 * characters rather than bytes, and names its label and limit in the error; the fixed bounded_*
 * helpers carry their own labels and limits. decode_manifest accepts either a JSON object or an
 * array of eight values. The cases show which types, ranges, duplicate keys, surrounding bytes and
 * nesting depths make it refuse. Refusal messages are matched by substring, so only their key
 * parts are fixed here.
 */
#include "native/net/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrix::net {
namespace {

// Joins unit n times; n = 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

// A well-formed manifest object with one field's raw JSON replaced (or removed when empty).
std::string manifest_with(std::string_view key, std::string_view raw) {
    // Every field starts at a valid value: sha256 holds 64 characters and signature 128, within
    // their limits of 64 and 1024.
    const std::pair<std::string_view, std::string> fields[] = {
        {"version", R"("1.2.0")"},
        {"min_version", R"("1.0.0")"},
        {"killed", "false"},
        {"rollout_pct", "100"},
        {"artifact_url", R"("https://cdn.example/app.exe")"},
        {"size_bytes", "1024"},
        {"sha256", "\"" + repeat("a", 64) + "\""},
        {"signature", "\"" + repeat("b", 128) + "\""},
    };
    std::string out = "{";
    for (const auto& [k, v] : fields) {
        // An empty raw value for the chosen key drops that field, which is how the missing-field
        // cases are built.
        std::string value = k == key ? std::string(raw) : v;
        if (value.empty()) {
            continue;
        }
        // Before the first field, out holds only the opening brace, so every later field gets a
        // comma in front of it.
        if (out.size() > 1) {
            out += ",";
        }
        out += "\"" + std::string(k) + "\":" + value;
    }
    return out + "}";
}

TEST(BoundedTextTest, TrimsAndCountsScalarValues) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected; // the kept text, or the error message
    };
    // The é and emoji cases take two and four bytes per character, so they pass or fail on the
    // count of characters: 64 é are 128 bytes yet still within 64. Trimming covers no-break,
    // ideographic and em spaces and the paragraph separator. Text that trims to nothing reports
    // empty rather than a length, and the limit applies after trimming.
    const Case cases[] = {
        {"  1.2.0\n", 64, "1.2.0"},
        {"\u00a0\u3000v2\u2029", 64, "v2"},
        {repeat("x", 64), 64, repeat("x", 64)},
        {repeat("x", 65), 64, "release version is 65 characters, limit is 64"},
        {repeat("\u00e9", 64), 64, repeat("\u00e9", 64)}, // 128 bytes, 64 characters
        {repeat("\u00e9", 65), 64, "release version is 65 characters, limit is 64"},
        {repeat("\U0001F600", 40), 32, "release version is 40 characters, limit is 32"},
        {" \t\r\n ", 64, "release version is empty"},
        {"", 64, "release version is empty"},
        {"\u2003", 64, "release version is empty"},
        {"  " + repeat("y", 64) + "  ", 64, repeat("y", 64)},
    };
    for (const auto& c : cases) {
        auto got = bounded_text(c.text, "release version", c.limit);
        // On failure the error message is compared with expected, so one column holds both
        // outcomes.
        EXPECT_EQ(got ? *got : got.error().message(), c.expected) << c.text;
    }
}

TEST(BoundedTextTest, FixedMembersCarryTheirLabelsAndLimits) {
    EXPECT_EQ(bounded_link_target(repeat("u", 129)).error().message(),
              "link target is 129 characters, limit is 128");
    EXPECT_EQ(bounded_artifact_digest(repeat("d", 65)).error().message(),
              "artifact digest is 65 characters, limit is 64");
    // 1024 characters is the longest signature accepted; one more is refused.
    EXPECT_TRUE(bounded_artifact_signature(repeat("s", 1024)));
    EXPECT_EQ(bounded_artifact_signature(repeat("s", 1025)).error().message(),
              "artifact signature is 1025 characters, limit is 1024");
    EXPECT_EQ(bounded_release_version(" ").error().message(), "release version is empty");
}

TEST(ManifestDecodeTest, AcceptsTheObjectFormAndTrimsTexts) {
    // All of these decode: white space around the whole text, a null min_version, a negative
    // rollout and size, padded strings, and an unknown field with nested content. Unknown keys are
    // skipped whatever their value.
    auto m = decode_manifest(
        R"(  {"version":"  1.2.0\n","min_version":null,"killed":true,"rollout_pct":-5,)"
        R"("artifact_url":" https://cdn.example/a.exe ","size_bytes":-1,"sha256":"ab ",)"
        R"("signature":"\tcd","extra":{"deep":[1,2,{"x":null}]}} )"
        "\n");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.2.0");
    EXPECT_FALSE(m->min_version);
    EXPECT_TRUE(m->killed);
    EXPECT_EQ(m->rollout_pct, -5);
    EXPECT_EQ(m->artifact_url, "https://cdn.example/a.exe");
    EXPECT_EQ(m->size_bytes, -1);
    EXPECT_EQ(m->sha256, "ab");
    EXPECT_EQ(m->signature, "cd");
}

TEST(ManifestDecodeTest, AcceptsTheArrayFormOfEightElements) {
    // The assertions tie index 0 to version, 1 to min_version, 3 to rollout_pct and 5 to
    // size_bytes.
    auto m = decode_manifest(R"(["2.0",null,false,7,"https://x/y",9,"aa","bb"])");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "2.0");
    EXPECT_FALSE(m->min_version);
    EXPECT_EQ(m->rollout_pct, 7);
    EXPECT_EQ(m->size_bytes, 9);
    auto with_min = decode_manifest(R"(["2.0"," 1.0 ",false,7,"https://x/y",9,"aa","bb"])");
    ASSERT_TRUE(with_min);
    EXPECT_EQ(with_min->min_version, "1.0");
}

TEST(ManifestDecodeTest, FieldRulesDecideWhatDecodes) {
    struct Case {
        std::string body;
        bool decodes;
        std::string cause; // a part of the reader's message, when refused
    };
    // rollout_pct must fit a signed 16-bit integer and size_bytes a signed 64-bit one, with no
    // fraction or exponent. Strings, booleans and numbers are never converted into one another.
    // Keys are compared exactly, so "Version" is only an unknown field, and just a repeated
    // "version" counts as a duplicate.
    const Case cases[] = {
        {manifest_with("version", "\"" + repeat("v", 64) + "\""), true, ""},
        {manifest_with("version", "\"" + repeat("v", 65) + "\""), false,
         "release version is 65 characters, limit is 64"},
        {manifest_with("version", "\"" + repeat("\u00e9", 64) + "\""), true, ""},
        {manifest_with("version", R"("   ")"), false, "release version is empty"},
        {manifest_with("min_version", R"("")"), false, "release version is empty"},
        {manifest_with("min_version", "null"), true, ""},
        {manifest_with("min_version", ""), true, ""},
        {manifest_with("version", ""), false, "missing field `version`"},
        {manifest_with("signature", "\"" + repeat("s", 1024) + "\""), true, ""},
        {manifest_with("signature", "\"" + repeat("s", 1025) + "\""), false,
         "artifact signature is 1025 characters, limit is 1024"},
        {manifest_with("artifact_url", "\"" + repeat("u", 129) + "\""), false,
         "link target is 129 characters, limit is 128"},
        {manifest_with("sha256", "\"" + repeat("d", 65) + "\""), false,
         "artifact digest is 65 characters, limit is 64"},
        {manifest_with("rollout_pct", "-32768"), true, ""},
        {manifest_with("rollout_pct", "32767"), true, ""},
        {manifest_with("rollout_pct", "40000"), false, "i16"},
        {manifest_with("rollout_pct", "-32769"), false, "i16"},
        {manifest_with("rollout_pct", "5.0"), false, "floating point"},
        {manifest_with("rollout_pct", "1e2"), false, "floating point"},
        {manifest_with("size_bytes", "9223372036854775807"), true, ""},
        {manifest_with("size_bytes", "-9223372036854775808"), true, ""},
        {manifest_with("size_bytes", "9223372036854775808"), false, "i64"},
        {manifest_with("size_bytes", "\"1024\""), false, "invalid type"},
        {manifest_with("killed", R"("false")"), false, "expected a boolean"},
        {manifest_with("killed", "0"), false, "expected a boolean"},
        {manifest_with("version", "12"), false, "expected a string"},
        {manifest_with("version", R"(["1.0"])"), false, "expected a string"},
        {R"({"version":"1","version":"2","killed":false,"rollout_pct":1,"artifact_url":"u",)"
         R"("size_bytes":1,"sha256":"a","signature":"b"})",
         false, "duplicate field `version`"},
        {R"({"Version":"1","version":"2","killed":false,"rollout_pct":1,"artifact_url":"u",)"
         R"("size_bytes":1,"sha256":"a","signature":"b"})",
         true, ""},
        {R"(["2.0",null,false,7,"https://x/y",9,"aa"])", false,
         "invalid length 7, expected struct ReleaseManifest with 8 elements"},
        {R"(["2.0",null,false,7,"https://x/y",9,"aa","bb","cc"])", false,
         "expected struct ReleaseManifest with 8 elements"},
        {R"(["2.0",false,7,"https://x/y",9,"aa","bb"])", false, ""},
        {"", false, ""},
        {"null", false, "expected struct ReleaseManifest"},
        {R"("1.2.0")", false, "expected struct ReleaseManifest"},
        {"42", false, "expected struct ReleaseManifest"},
        {manifest_with("version", R"("1.2.0")") + "x", false, ""},
        {manifest_with("version", R"("1.2.0")") + " {}", false, ""},
        {manifest_with("version", R"("1.2.0")") + " \t\r\n", true, ""},
        // Only space, tab, line feed and carriage return may surround the value: a NUL byte
        // does not end the text, and a byte-order mark is not white space.
        {manifest_with("version", R"("1.2.0")") + std::string(1, '\0'), false, ""},
        {manifest_with("version", R"("1.2.0")") + std::string(1, '\0') + "{}", false, ""},
        {manifest_with("version", R"("1.2.0")") + " " + std::string(1, '\0') + "x", false, ""},
        {std::string(1, '\0') + manifest_with("version", R"("1.2.0")"), false, ""},
        {"\xEF\xBB\xBF" + manifest_with("version", R"("1.2.0")"), false, ""},
        {" \xEF\xBB\xBF" + manifest_with("version", R"("1.2.0")"), false, ""},
        {manifest_with("version", R"("1.2.0")") + "\xEF\xBB\xBF", false, ""},
        {manifest_with("version", R"("1.2.0")") + "\v", false, ""},
        {"\f" + manifest_with("version", R"("1.2.0")"), false, ""},
        {R"({"version":"1.2.0",)", false, ""},
        {R"({"version":"\ud800"})", false, ""},
    };
    for (const auto& c : cases) {
        auto got = decode_manifest(c.body);
        EXPECT_EQ(static_cast<bool>(got), c.decodes) << c.body;
        // The cause is only looked for as a substring, and only when one is given; an empty cause
        // just requires a refusal.
        if (!got && !c.cause.empty()) {
            EXPECT_NE(got.error().find(c.cause), std::string::npos)
                << c.body << " gave " << got.error();
        }
    }
}

TEST(ManifestDecodeTest, TheFirstBrokenFieldInDocumentOrderIsReported) {
    // sha256 comes before version in this text, so its empty value is the one reported, ahead of
    // the fields that are missing.
    auto got = decode_manifest(R"({"sha256":"","version":"   ","killed":false})");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "artifact digest is empty");
}

TEST(ManifestDecodeTest, NestingIsLimitedInSkippedValuesToo) {
    auto nested = [](std::size_t depth) {
        // Inserts a "skip" field of depth nested empty arrays right after the opening brace, so
        // the enclosing object adds one more level.
        return manifest_with("version", R"("1")")
            .insert(1, "\"skip\":" + repeat("[", depth) + repeat("]", depth) + ",");
    };
    // A hundred levels pass and five thousand are refused, even though the decoder discards the
    // skipped value.
    EXPECT_TRUE(decode_manifest(nested(100)));
    auto deep = decode_manifest(nested(5000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
}

} // namespace
} // namespace kestrix::net
