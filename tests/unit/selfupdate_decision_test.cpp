/*
 * Tests decide_from, which weighs the running version against a fetched manifest or a fetch error,
 * and SelfDecision::of(...).to_json, which renders the result as behind, current or unasked. Each
 * case also fixes what is logged: either nothing, or exactly one WARN from kestrix::selfupdate
 * with a set message and ordered fields. A second test shows that a Behind decision keeps the
 * whole fetched manifest.
 */
#include "native/selfupdate/decision.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrix::selfupdate {
namespace {

// Only version and killed vary; the other fields are filler that BehindCarriesTheWholeManifest
// reads back. The cases that answer behind do so with rollout_pct 0.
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

// The three WARN messages; each case compares the message text exactly.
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
        // Key and value pairs of the warning, in the order logged; empty when nothing is logged.
        Fields fields;
    };
    // Versions are compared piece by piece as numbers, so 0.3.9 is behind 0.3.10. A number too big
    // for 64 bits counts as text. Only an identical text is silent: 0.3.6 against 0.3.06 answers
    // current with the NEWER warning. A killed release answers current even when newer. Each fetch
    // error answers unasked, with its text as the error field.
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
        // A fresh capture for each case, so one case's warning is never counted in the next.
        testing::LogCapture logs;
        const auto decision = decide_from(c.running, c.fetched);
        EXPECT_EQ(SelfDecision::of(c.running, decision).to_json(), c.answer) << c.name;
        const auto events = logs.events();
        if (!c.warning) {
            // The streamed front() is only evaluated when the expectation fails, that is when
            // events is not empty.
            EXPECT_TRUE(events.empty()) << c.name << ": " << events.front().message;
            continue;
        }
        // Asserting the count first stops the case before events[0] is read from an empty list.
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].level, log::Level::Warn) << c.name;
        EXPECT_EQ(events[0].target, "kestrix::selfupdate") << c.name;
        EXPECT_EQ(events[0].message, *c.warning) << c.name;
        EXPECT_EQ(events[0].fields, c.fields) << c.name;
    }
}

// Behind must hold the fetched manifest itself, so an installer can be fetched and checked from
// the decision alone.
TEST(DecideSelfUpdateTest, BehindCarriesTheWholeManifest) {
    const auto decision = decide_from("0.3.6", published("0.3.7"));
    // get_if gives null when the decision holds any other alternative, which the next line
    // catches.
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
