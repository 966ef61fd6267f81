// Every request and every hop is HTTPS: a redirect into the clear ends the request before
// anything is sent there, whichever operation it interrupts.
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/apps.hpp"
#include "native/commands/bodies.hpp"
#include "native/install/store.hpp"
#include "native/report/notes.hpp"
#include "native/report/run.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace kestrix::commands {
namespace {

using fixtures::FakeServer;
using fixtures::Reply;

// Each path the fixture's servers answer. The server in the clear routes all of them as well, so
// any redirect to it that was followed would succeed and be recorded.
constexpr const char* MANIFEST = "/api/release/manifest";
constexpr const char* SHARING = "/api/telemetry/install";
constexpr const char* UPLOAD = "/api/telemetry/launcher";

class HttpsOnlyTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    // Members are initialised before this body runs, so PAYLOAD and plain can be used here
    // although they are declared below. The install starts at 1.1.0, so an install of the clear
    // server's 1.0.0 would show both in current() and as a versions/1.0.0 folder.
    HttpsOnlyTest() {
        root.put("Skarnet/client.txt", "install-1");
        root.put("Skarnet/current.txt", "1.1.0");
        app.state().manage(report::Run{"run-1"});
        // What a party in the clear would answer: an older release, validly signed, and a
        // companion server that keeps every note.
        auto older = key.manifest("1.0.0", plain.url("/payload"), testing::bytes_of(PAYLOAD));
        // A fully valid answer on every path, so the only thing that can stop a followed redirect
        // is the refusal to leave HTTPS.
        plain.route(MANIFEST, Reply::with(200, older.dump()));
        plain.route("/payload", Reply::with(200, PAYLOAD));
        plain.route(SHARING, Reply::with(200, R"({"sharing":true})"));
        plain.route(UPLOAD, Reply::with(204));
    }

    // The version current.txt names, as the store reads it.
    std::string current() const {
        auto held = install::read_pointer(apps::CATALOG[0].folder, "current.txt");
        return held && *held ? **held : "<none>";
    }

    const std::string PAYLOAD = "the older release";
    // The one server reached over plain HTTP. Its request log is the evidence that nothing was
    // sent in the clear.
    FakeServer plain{FakeServer::Scheme::Http};
};

// Four subjects by three statuses give twelve runs, each against a fresh pair of HTTPS servers.
TEST_F(HttpsOnlyTest, ARedirectIntoTheClearEndsTheRequest) {
    enum class Step { Manifest, Payload, Sharing, Upload };
    struct Subject {
        const char* name;
        Step step;
    };
    const Subject subjects[] = {{"the manifest query", Step::Manifest},
                                {"the payload", Step::Payload},
                                {"the sharing query", Step::Sharing},
                                {"the usage note", Step::Upload}};
    for (const auto& subject : subjects) {
        // Three redirect statuses: permanent, temporary, and temporary with the method kept.
        for (int status : {301, 302, 307}) {
            const std::string name = std::string(subject.name) + " by " + std::to_string(status);
            // New servers for each run, with the parties pointed at them, so one run's routes and
            // requests never reach the next.
            FakeServer release_here;
            FakeServer companion_here;
            ctx.parties.release_server = release_here.origin();
            ctx.parties.companion_api = companion_here.origin();
            // The HTTPS side offers 1.2.0, newer than the current 1.1.0, so the update proceeds as
            // far as the redirected step.
            auto newer =
                key.manifest("1.2.0", release_here.url("/payload"), testing::bytes_of(PAYLOAD));
            release_here.route(MANIFEST, Reply::with(200, newer.dump()));
            release_here.route("/payload", Reply::with(200, PAYLOAD));
            companion_here.route(SHARING, Reply::with(200, R"({"sharing":true})"));
            companion_here.route(UPLOAD, Reply::with(204));

            std::string redirected;
            // The manifest and the payload are fetched by apply_update. The sharing query and the
            // usage note are fetched by tell_note.
            if (subject.step == Step::Manifest || subject.step == Step::Payload) {
                const char* path = subject.step == Step::Manifest ? MANIFEST : "/payload";
                // The chosen path now answers with a redirect to the same path on the clear
                // server. For the payload run the manifest is still served, so the update reaches
                // the download first.
                release_here.route(path, Reply::redirect(plain.url(path), status));
                auto reply = app.run(apply_update(ctx, "companion"));
                // gtest streams the message only on failure, so *reply is read only when the reply
                // holds a value.
                ASSERT_FALSE(reply) << name << " answered " << *reply;
                // The refusal has to name the HTTPS URL that redirected. That shows the failure
                // came from the redirect hop itself, not from anything the clear server returned.
                const std::string refusal = fail_to_json(reply.error()).dump();
                EXPECT_NE(refusal.find("the release server is unreachable: error following "
                                       "redirect for url (" +
                                       release_here.url(path)),
                          std::string::npos)
                    << name << ": " << refusal;
                // Neither the current pointer nor the versions folder may show a trace of the
                // clear server's 1.0.0.
                EXPECT_EQ(current(), "1.1.0") << name;
                EXPECT_FALSE(std::filesystem::exists(root / "Skarnet" / "versions" / "1.0.0"))
                    << name;
            } else {
                const char* path = subject.step == Step::Sharing ? SHARING : UPLOAD;
                companion_here.route(path, Reply::redirect(plain.url(path), status));
                // tell_note's failure shows only as a log line, so its output is captured.
                testing::LogCapture capture;
                app.run(report::tell_note(
                    ctx, report::NoteEvent{report::NoteEvent::UpdateInstalled{"1.2.0", "1.1.0"}},
                    apps::CATALOG[0]));
                auto lines = capture.with_message("the launcher's note was not told");
                ASSERT_EQ(lines.size(), 1u) << name;
                EXPECT_TRUE(lines[0].field("error").starts_with(
                    "the companion's server is unreachable: error "
                    "following redirect for url (" +
                    companion_here.url(path)))
                    << name << ": " << lines[0].field("error");
            }
            // The failure message is built only when the check fails, so front() is reached only
            // when at least one request exists.
            EXPECT_TRUE(plain.requests().empty())
                << name << " reached the server in the clear with "
                << plain.requests().front().method << " " << plain.requests().front().target;
        }
    }
}

} // namespace
} // namespace kestrix::commands
