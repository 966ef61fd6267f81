#include "native/selfupdate/decision.hpp"
#include "native/selfupdate/version.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrix::selfupdate {
namespace {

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
    for (const auto& c : cases) {
        const auto a = version_parts(c.a), b = version_parts(c.b);
        EXPECT_EQ(compare_versions(a, b), c.order) << c.a << " vs " << c.b;
        // And the same pair read the other way round.
        EXPECT_EQ(compare_versions(b, a), 0 <=> c.order) << c.b << " vs " << c.a;
    }
}

net::ReleaseManifest published(std::string version, bool killed = false) {
    net::ReleaseManifest m;
    m.version = std::move(version);
    m.killed = killed;
    m.min_version = "9.9.9"; // never looked at
    m.rollout_pct = 0;
    m.artifact_url = "https://releases.example/launcher-setup.exe";
    m.size_bytes = 1234;
    m.sha256 = std::string(64, 'a');
    m.signature = std::string(128, 'b');
    return m;
}

const std::string COULD_NOT_ASK =
    "the launcher could not ask what it should be, so it stays as it is";
const std::string KILLED = "the launcher's own release is killed, so it stays as it is";
const std::string NEWER = "the launcher is newer than what is published, so it stays as it is";

TEST(DecideSelfUpdateTest, AnswersAndWarnings) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        std::string running;
        Release<net::ReleaseManifest> fetched;
        std::string answer;
        std::optional<std::string> warning; // the one WARN line, or nothing logged
        Fields fields;
    };
    const std::vector<Case> cases = {
        {"numeric, not text, order",
         "0.3.9",
         published("0.3.10"),
         R"({"state":"behind","from":"0.3.9","to":"0.3.10"})",
         std::nullopt,
         {}},
        {"fewer pieces is lower",
         "0.3.6",
         published("0.3.6.0"),
         R"({"state":"behind","from":"0.3.6","to":"0.3.6.0"})",
         std::nullopt,
         {}},
        {"a text piece is above the number",
         "0.3.6",
         published("0.3.6-hotfix"),
         R"({"state":"behind","from":"0.3.6","to":"0.3.6-hotfix"})",
         std::nullopt,
         {}},
        {"a too-big number is text",
         "0.3.6",
         published("0.3.18446744073709551616"),
         R"({"state":"behind","from":"0.3.6","to":"0.3.18446744073709551616"})",
         std::nullopt,
         {}},
        {"a pre-release is not moved to its final release",
         "0.4.0-beta.1",
         published("0.4.0"),
         R"({"state":"current"})",
         NEWER,
         {{"running", "0.4.0-beta.1"}, {"published", "0.4.0"}}},
        {"equal in order, different texts",
         "0.3.6",
         published("0.3.06"),
         R"({"state":"current"})",
         NEWER,
         {{"running", "0.3.6"}, {"published", "0.3.06"}}},
        {"published is older",
         "0.3.6",
         published("0.3.5"),
         R"({"state":"current"})",
         NEWER,
         {{"running", "0.3.6"}, {"published", "0.3.5"}}},
        {"the same text", "0.3.6", published("0.3.6"), R"({"state":"current"})", std::nullopt, {}},
        {"killed and newer",
         "0.3.6",
         published("0.9.0", true),
         R"({"state":"current"})",
         KILLED,
         {{"version", "0.9.0"}}},
        {"killed and the same",
         "0.3.6",
         published("0.3.6", true),
         R"({"state":"current"})",
         KILLED,
         {{"version", "0.3.6"}}},
        {"nothing published",
         "0.3.6",
         unexpected(ReleaseError::NothingPublished{}),
         R"({"state":"unasked"})",
         COULD_NOT_ASK,
         {{"error", "nothing is published for this app and channel yet"}}},
        {"server unreachable",
         "0.3.6",
         unexpected(ReleaseError::Unreachable{
             "error sending request for url (https://127.0.0.1:9/api/release/manifest)"}),
         R"({"state":"unasked"})",
         COULD_NOT_ASK,
         {{"error", "the release server is unreachable: error sending request for url "
                    "(https://127.0.0.1:9/api/release/manifest)"}}},
        {"another status",
         "0.3.6",
         unexpected(ReleaseError::Answered{503}),
         R"({"state":"unasked"})",
         COULD_NOT_ASK,
         {{"error", "the release server answered 503"}}},
        {"a manifest that would not decode",
         "0.3.6",
         unexpected(ReleaseError::Undecodable{"missing field `version`"}),
         R"({"state":"unasked"})",
         COULD_NOT_ASK,
         {{"error", "the manifest would not decode: missing field `version`"}}},
        {"texts are escaped in the answer",
         "0.3.6",
         published("0.3.6-\"q\"\\"),
         R"({"state":"behind","from":"0.3.6","to":"0.3.6-\"q\"\\"})",
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        testing::LogCapture logs;
        const auto decision = decide_from(c.running, c.fetched);
        EXPECT_EQ(SelfDecision::of(c.running, decision).to_json(), c.answer) << c.name;
        const auto events = logs.events();
        if (!c.warning) {
            EXPECT_TRUE(events.empty()) << c.name << ": " << events.front().message;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].level, log::Level::Warn) << c.name;
        EXPECT_EQ(events[0].target, "kestrix::selfupdate") << c.name;
        EXPECT_EQ(events[0].message, *c.warning) << c.name;
        EXPECT_EQ(events[0].fields, c.fields) << c.name;
    }
}

TEST(DecideSelfUpdateTest, BehindCarriesTheWholeManifest) {
    const auto decision = decide_from("0.3.6", published("0.3.7"));
    const auto* behind = decision.get_if<SelfUpdateDecision::Behind>();
    ASSERT_NE(behind, nullptr);
    EXPECT_EQ(behind->manifest.version, "0.3.7");
    EXPECT_EQ(behind->manifest.artifact_url, "https://releases.example/launcher-setup.exe");
    EXPECT_EQ(behind->manifest.size_bytes, 1234);
    EXPECT_EQ(behind->manifest.sha256, std::string(64, 'a'));
    EXPECT_EQ(behind->manifest.signature, std::string(128, 'b'));
}

} // namespace
} // namespace kestrix::selfupdate
