/*
 * These tests cover self_check, which asks the release server for the launcher's own manifest and
 * answers JSON with the state "behind" (with from and to), "current" or "unasked". check() turns a
 * refusal into "refusal:" plus its JSON, so every outcome compares as a string. A newer published
 * version is behind, and the published version is trimmed of spaces and compared part by part, so
 * 0.3.10 is ahead of 0.3.9. An equal, older or killed release stays current. A 404, a 500, an
 * undecodable body or an unreachable server gives unasked.
 */
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/commands/bodies.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrix::commands {
namespace {

using fixtures::FakeServer;
using fixtures::Reply;

constexpr const char* PATH = "/api/release/manifest";

// Only the version and the killed flag vary. fmt writes a bool as true or false, and the doubled
// braces are literal braces in the format string.
std::string manifest(std::string_view version, bool killed = false) {
    return fmt::format(
        R"({{"version":"{}","min_version":"9.9.9","killed":{},"rollout_pct":0,)"
        R"("artifact_url":"https://x/setup.exe","size_bytes":1,"sha256":"aa","signature":"bb"}})",
        version, killed);
}

class SelfCheckTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    std::string check() {
        auto reply = app.run(self_check(ctx));
        return reply ? *reply : "refusal:" + fail_to_json(reply.error()).dump();
    }
};

TEST_F(SelfCheckTest, AsksForTheLaunchersOwnReleaseAndAnswers) {
    struct Case {
        std::string running;
        Reply published;
        std::string answer;
    };
    // The killed 1.0.0 case shows that a kill answers current even when the version is newer than
    // 0.3.6.
    const Case cases[] = {
        {"0.3.6", Reply::with(200, manifest("0.3.7")),
         R"({"state":"behind","from":"0.3.6","to":"0.3.7"})"},
        {"0.3.9", Reply::with(200, manifest(" 0.3.10 ")),
         R"({"state":"behind","from":"0.3.9","to":"0.3.10"})"},
        {"0.3.6", Reply::with(200, manifest("0.3.6")), R"({"state":"current"})"},
        {"0.3.6", Reply::with(200, manifest("0.3.5")), R"({"state":"current"})"},
        {"0.3.6", Reply::with(200, manifest("1.0.0", true)), R"({"state":"current"})"},
        {"0.3.6", Reply::with(404), R"({"state":"unasked"})"},
        {"0.3.6", Reply::with(500), R"({"state":"unasked"})"},
        {"0.3.6", Reply::with(200, "{broken"), R"({"state":"unasked"})"},
    };
    // One release server serves every case. Each pass replaces the route on the same path before
    // asking.
    for (const auto& c : cases) {
        app.version = c.running;
        release.route(PATH, c.published);
        EXPECT_EQ(check(), c.answer) << c.running;
    }
    const auto seen = release.requests_to(PATH);
    ASSERT_FALSE(seen.empty());
    // rfind at position 0 is a prefix test: the query has to start with app=launcher,
    // channel=stable and an os parameter.
    EXPECT_EQ(seen[0].target.rfind(std::string(PATH) + "?app=launcher&channel=stable&os=", 0), 0u)
        << seen[0].target;
}

TEST_F(SelfCheckTest, AnUnreachableServerIsUnaskedWithItsWarning) {
    std::string origin;
    {
        // The server is gone by the end of the block, so only its former origin is kept for the
        // release server.
        FakeServer gone;
        origin = gone.origin();
    }
    ctx.parties.release_server = origin;
    testing::LogCapture capture;
    EXPECT_EQ(check(), R"({"state":"unasked"})");
    const auto warnings =
        capture.with_message("the launcher could not ask what it should be, so it stays as it is");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "kestrix::selfupdate");
    // The warning's error field has to start with the unreachable wording. The rest is left free.
    EXPECT_EQ(warnings[0].field("error").rfind("the release server is unreachable: ", 0), 0u)
        << warnings[0].field("error");
}

} // namespace
} // namespace kestrix::commands
