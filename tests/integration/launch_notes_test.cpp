// The health hold's usage note, told to a real companion server on loopback.
#include "fixtures/parties.hpp"
#include "native/commands/bodies.hpp"
#include "native/report/run.hpp"
#include "support/fixture_program.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

namespace kestrix::commands {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;
using nlohmann::json;
namespace fs = std::filesystem;

// The sharing query and the usage upload on the companion's server.
constexpr const char* SHARING = "/api/telemetry/install";
constexpr const char* UPLOAD = "/api/telemetry/launcher";

// Each case places programs under a versions folder and points current.txt and previous.txt at
// them. The run id is managed before any note is told.
class LaunchNotesTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    LaunchNotesTest() {
        // Short; a fresh copy meant to end inside the hold is waited for before it starts.
        ctx.timings.hold = 3s;
        root.put("Skarnet/client.txt", "install-1");
        app.state().manage(report::Run{"run-1"});
    }
    // Where a version's program sits, and where place_program writes one.
    fs::path exe(const std::string& version) const {
        return root / "Skarnet" / "versions" / version / "Skarnet.exe";
    }
};

// The fresh 2.0 program's script decides each outcome. It either keeps running or the launch falls
// back to 1.9, and the upload's first note has to carry the outcome as first_run props.
TEST_F(LaunchNotesTest, OutcomeIsToldBeforeItIsActedOn) {
    struct Case {
        std::string fresh;
        json outcome;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"run 0", {{"kind", "passed"}}, R"({"outcome":"running","version":"2.0"})"},
        {"exit 0 0", {{"kind", "left_by_itself"}}, R"({"outcome":"running","version":"2.0"})"},
        {"exit 50 1",
         {{"kind", "failed"}, {"exit_code", 1}},
         R"({"outcome":"recovered","version":"1.9"})"},
        {"crash 0",
         {{"kind", "failed"}, {"exit_code", 139}},
         R"({"outcome":"recovered","version":"1.9"})"},
    };
    // Sharing is on for every case, so each launch ends in exactly one upload.
    companion.route(SHARING, Reply::with(200, R"({"sharing":true})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fresh);
        // Both programs are placed again and both pointers reset on each pass, so a fall-back to
        // 1.9 in one case does not carry into the next.
        testing::place_program(exe("2.0"), c.fresh);
        testing::place_program(exe("1.9"), "run 0");
        root.put("Skarnet/current.txt", "2.0");
        root.put("Skarnet/previous.txt", "1.9");
        testing::LogCapture logs;
        // What had happened when the note arrived.
        std::optional<std::string> current_then;
        std::size_t lines_then = 0;
        // The handler records the state at the moment the note arrives. It reads current.txt and
        // counts kestrix::commands log lines (a bool adds 0 or 1). Checks below require 2.0 to be
        // still current and no such line logged yet, so the outcome is told before the launch acts
        // on it.
        companion.route(UPLOAD, [&](const fixtures::Seen&) {
            current_then = root.get("Skarnet/current.txt");
            for (const auto& e : logs.events()) {
                lines_then += e.target == "kestrix::commands";
            }
            return Reply::with(204);
        });
        // on_emit is cleared on every pass. It is set to once_ended for the 2.0 program only for
        // scripts that do not start with "run".
        app.on_emit = {};
        if (!c.fresh.starts_with("run")) {
            app.on_emit = testing::once_ended(exe("2.0"));
        }
        // The companion server lives across cases, so the check expects exactly one upload more
        // than before this launch.
        auto before = companion.requests_to(UPLOAD).size();

        auto reply = app.run(launch(ctx, "companion", LaunchAsk{true}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, c.answer);
        auto uploads = companion.requests_to(UPLOAD);
        ASSERT_EQ(uploads.size(), before + 1);
        auto body = json::parse(uploads.back().body);
        EXPECT_EQ(
            body["notes"][0]["event"],
            (json{{"name", "first_run"}, {"props", {{"version", "2.0"}, {"outcome", c.outcome}}}}));
        EXPECT_EQ(current_then, "2.0");
        EXPECT_EQ(lines_then, 0u);
        // The 1.9 program is started only when the launch recovered, so it is stopped only then.
        // Both .record files are removed so the next case starts without them.
        testing::stop_program(exe("2.0"));
        if (c.answer.find("recovered") != std::string::npos) {
            testing::stop_program(exe("1.9"));
        }
        for (const auto& v : {"2.0", "1.9"}) {
            fs::remove(exe(v).string() + ".record");
        }
    }
}

// With LaunchAsk{false} no request at all reaches the companion, not even the sharing query.
TEST_F(LaunchNotesTest, UnwatchedStartTellsNothing) {
    companion.route(SHARING, Reply::with(200, R"({"sharing":true})"));
    companion.route(UPLOAD, Reply::with(204));
    testing::place_program(exe("2.0"), "run 0");
    root.put("Skarnet/current.txt", "2.0");
    auto reply = app.run(launch(ctx, "companion", LaunchAsk{false}));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(companion.requests().empty());
    testing::stop_program(exe("2.0"));
}

} // namespace
} // namespace kestrix::commands
