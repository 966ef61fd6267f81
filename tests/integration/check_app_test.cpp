/*
 * Tests check_app against a fake release server and a temporary root. Any published version
 * different from the installed one is offered as an update, even a lower or killed one. An
 * unreadable or missing manifest falls back to launching the held version offline. Unknown ids and
 * an unreadable install are refused before any query. check flattens the answer or refusal into
 * one string.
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

// Path of the manifest on the release server.
constexpr const char* PATH = "/api/release/manifest";

// A minimal manifest in which only version and killed vary; the other fields are fixed filler. The
// doubled braces are fmt's escape for literal braces, and killed prints as true or false.
std::string manifest(std::string_view version, bool killed = false) {
    return fmt::format(
        R"({{"version":"{}","killed":{},"rollout_pct":1,"artifact_url":"https://x/a",)"
        R"("size_bytes":1,"sha256":"aa","signature":"bb"}})",
        version, killed);
}

class CheckAppTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    // Gives "answer:" plus the reply or "refusal:" plus the Fail as JSON.
    std::string check(std::string companion = "companion") {
        auto reply = app.run(check_app(ctx, std::move(companion)));
        return reply ? "answer:" + *reply : "refusal:" + fail_to_json(reply.error()).dump();
    }
};

// 1.1.9 against 1.2.0 is still an update, and so is a killed 1.3.0. Spaces and a newline around
// current.txt are ignored. With a version held, a 404 or a broken manifest launches it offline.
// With none held, a 404 is "nothing published" and a 500 is refused.
TEST_F(CheckAppTest, DecidesByVersionEqualityOnly) {
    struct Case {
        std::optional<std::string> installed; // current.txt, if any
        Reply published;
        std::string expected;
    };
    const std::string unreachable_start = R"(refusal:{"Check":"the release server answered 500"})";
    const Case cases[] = {
        {"1.2.0", Reply::with(200, manifest("1.1.9")),
         R"(answer:{"state":"update","from":"1.2.0","to":"1.1.9"})"},
        {"1.2.0", Reply::with(200, manifest("1.2.0")),
         R"(answer:{"state":"launch","version":"1.2.0","offline":false})"},
        {"  1.2.0 \n", Reply::with(200, manifest("1.2.0")),
         R"(answer:{"state":"launch","version":"1.2.0","offline":false})"},
        {"1.2.0", Reply::with(200, manifest("1.3.0", true)),
         R"(answer:{"state":"update","from":"1.2.0","to":"1.3.0"})"},
        {std::nullopt, Reply::with(200, manifest("1.3.0")),
         R"(answer:{"state":"install","version":"1.3.0"})"},
        {"1.2.0", Reply::with(404),
         R"(answer:{"state":"launch","version":"1.2.0","offline":true})"},
        {"1.2.0", Reply::with(200, "{broken"),
         R"(answer:{"state":"launch","version":"1.2.0","offline":true})"},
        {std::nullopt, Reply::with(404),
         R"(refusal:{"Check":"nothing is published for this app and channel yet"})"},
        {std::nullopt, Reply::with(500), unreachable_start},
    };
    for (const auto& c : cases) {
        // Cleared before every case, so a case with no installed version really has no
        // current.txt.
        std::filesystem::remove_all(root.root() / "Skarnet" / "current.txt");
        if (c.installed) {
            root.put("Skarnet/current.txt", *c.installed);
        }
        release.route(PATH, c.published);
        EXPECT_EQ(check(), c.expected) << c.installed.value_or("<none>");
    }
}

TEST_F(CheckAppTest, OffersTheHeldVersionOfflineWithOneWarning) {
    root.put("Corvane/Apps/Orlune/current.txt", "0.9");
    std::string origin;
    {
        // The server is destroyed at the end of this block, so its origin no longer answers.
        FakeServer gone;
        origin = gone.origin();
    }
    ctx.parties.release_server = origin;
    testing::LogCapture capture;
    EXPECT_EQ(check("orlune"), R"(answer:{"state":"launch","version":"0.9","offline":true})");
    auto warnings = capture.with_message("manifest unreachable; offering the held version");
    // The offline offer logs exactly one warning, naming the app, the held version and the
    // connection error.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "kestrix::commands");
    EXPECT_EQ(warnings[0].field("app"), "orlune");
    EXPECT_EQ(warnings[0].field("version"), "0.9");
    EXPECT_TRUE(warnings[0].field("error").starts_with(
        "the release server is unreachable: error sending request for url (" + origin));

    // With no held version, the same unreachable server becomes a Check refusal.
    std::filesystem::remove_all(root.root() / "Corvane");
    auto refused = check("orlune");
    EXPECT_TRUE(refused.starts_with(
        R"(refusal:{"Check":"the release server is unreachable: error sending request for url ()"))
        << refused;
}

// Ids are matched exactly, so "Companion" is refused. An unreadable current.txt is refused as
// "install failed" without asking the release server.
TEST_F(CheckAppTest, RefusesBeforeAnyQuery) {
    EXPECT_EQ(check("launcher"),
              R"(refusal:{"Check":"`launcher` is not a companion this launcher knows"})");
    EXPECT_EQ(check("Companion"),
              R"(refusal:{"Check":"`Companion` is not a companion this launcher knows"})");
    std::filesystem::create_directories(root.root() / "Skarnet" / "current.txt"); // unreadable
    auto refused = check();
    EXPECT_TRUE(refused.starts_with(R"(refusal:{"Check":"install failed: )")) << refused;
    EXPECT_TRUE(release.requests().empty());
}

} // namespace
} // namespace kestrix::commands
