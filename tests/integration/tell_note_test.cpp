/*
 * These tests cover tell_note. It asks the companion's server whether sharing is on for this
 * install, by a GET carrying the install id. When sharing is on, it POSTs one JSON note and logs a
 * single kestrix::report line with the outcome. The test program replaces getaddrinfo so that
 * lookups of one name block until the test releases them, which shows the deadline ends a note
 * stuck in name resolution while other transfers go on. cut_once retries with a doubling deadline
 * until the exchange has reached the wanted point before being cut.
 */
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/apps.hpp"
#include "native/net/http.hpp"
#include "native/report/notes.hpp"
#include "native/report/run.hpp"
#include "support/log_capture.hpp"
#include "support/within.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string_view>

namespace {

// A name whose lookup this process holds: the resolver's thread asks for it and waits until
// the test lets it go, then gets the loopback address.
constexpr std::string_view HELD_NAME = "held-lookup.test";

// asked counts lookups of the held name and released lets them all go. Both are guarded by mutex,
// and changed is notified on each change, so the test and the resolver threads can wait on each
// other.
struct HeldLookups {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Never destroyed: a lookup thread that was let go may still be on its way out at exit.
HeldLookups& held_lookups() {
    static auto* held = new HeldLookups;
    return *held;
}

} // namespace

// Stands in for the C library's lookup in this test program, libcurl's included.
extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** found) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT gives the next getaddrinfo in the library search order, looked up once on the
    // first call through a function-local static.
    static auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // The comparison goes through string_view, so it compares text rather than pointers. Every
    // other name passes straight through.
    if (name != nullptr && name == HELD_NAME) {
        HeldLookups& held = held_lookups();
        std::unique_lock lock(held.mutex);
        ++held.asked;
        // The notify comes before the wait, so the test learns a lookup has started while this
        // thread stays blocked.
        held.changed.notify_all();
        held.changed.wait(lock, [&] { return held.released; });
        // Once released, the lookup resolves the loopback address in place of the held name.
        name = "127.0.0.1";
    }
    return next(name, service, hints, found);
}

namespace kestrix::report {
namespace {

using fixtures::FakeServer;
using fixtures::Reply;
using namespace std::chrono_literals;

constexpr const char* SHARING = "/api/telemetry/install";
constexpr const char* UPLOAD = "/api/telemetry/launcher";

// The body of a GET, or the message of its failure.
asio::awaitable<std::string> body_of(net::HttpClient& client, std::string url) {
    auto got = co_await client.fetch(net::Request::get(std::move(url)));
    // On success the awaitable yields the body, otherwise the error's message, so the caller
    // compares one string either way.
    co_return got ? got->body : got.error().message();
}

NoteEvent update_note() {
    return NoteEvent{NoteEvent::UpdateInstalled{"2.0", "1.9"}};
}

class TellNoteTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    // A stored install id and a managed run id are the two things tell_note needs before it tells
    // anything.
    TellNoteTest() {
        root.put("Skarnet/client.txt", "install-1");
        app.state().manage(report::Run{"run-1"});
    }

    // Tells one note to the companion and gives the one log line it left.
    testing::Logged tell(NoteEvent note = update_note()) {
        // The capture covers the whole call, so lines logged by the note's own transfer are
        // included.
        testing::LogCapture capture;
        const auto deadline = ctx.timings.note_deadline;
        // The note gets its deadline plus a generous bound to finish. A note still running after
        // that is a failure rather than a hang.
        if (!testing::run_within(app.runtime(), tell_note(ctx, std::move(note), apps::CATALOG[0]),
                                 deadline + testing::GENEROUS_BOUND)) {
            ADD_FAILURE() << "the note was still being told long after its deadline of "
                          << deadline.count() << " ms";
            return {};
        }
        auto events = capture.events();
        // Only kestrix::report lines count. The test expects exactly one and gives an empty Logged
        // when there is none.
        std::erase_if(events, [](const auto& e) { return e.target != "kestrix::report"; });
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? testing::Logged{} : events.back();
    }

    // Tells the note to a fresh `Server` until the deadline passes once the exchange has got as
    // far as `reached` says; a busy machine may get there only after the first deadlines, so
    // each try doubles it. Every try ends at the deadline.
    template <class Server, class SetUp, class Reached>
    void cut_once(SetUp set_up, Reached reached) {
        // Deadlines run 250 ms, 500 ms, 1 s and so on. A try at 16 s that does not get far enough
        // passes the check below, so the last try runs at 32 s and then fails that check.
        for (auto deadline = 250ms;; deadline *= 2) {
            Server server;
            set_up(server);
            ctx.parties.companion_api = server.origin();
            ctx.timings.note_deadline = deadline;
            auto line = tell();
            EXPECT_EQ(line.level, log::Level::Warn);
            ASSERT_EQ(line.message, "the launcher's note was not told in time");
            // Every try, including the one that reached the point, must end by the deadline and
            // log the same warning.
            EXPECT_EQ(line.field("elapsed"), "deadline has elapsed");
            if (reached(server)) {
                return;
            }
            ASSERT_LT(deadline, 30s) << "the exchange never got as far as the test needs";
        }
    }
};

// Each row pairs a sharing answer and an upload answer with the logged level, message and error
// prefix, and whether the upload was sent. For example, extra fields and the "[true]" body still
// count as sharing, a 409 on upload logs as sharing off, and a 200 instead of 204 is a warning.
TEST_F(TellNoteTest, OutcomesOfTheExchange) {
    const std::string kept = "the companion's server kept the launcher's note";
    const std::string off = "usage sharing is off for this install, so nothing was told";
    const std::string not_told = "the launcher's note was not told";
    const std::string undecodable = "the install's sharing answer would not decode: ";
    struct Case {
        Reply sharing;
        Reply upload;
        log::Level level;
        std::string message;
        std::string error; // the start of the `error` field, when there is one
        bool uploaded;
    };
    const Case cases[] = {
        {Reply::with(200, R"({"sharing":true})"), Reply::with(204), log::Level::Info, kept, "",
         true},
        {Reply::with(200, R"({"x":1,"sharing":true})"), Reply::with(204), log::Level::Info, kept,
         "", true},
        {Reply::with(200, "[true]"), Reply::with(204), log::Level::Info, kept, "", true},
        {Reply::with(200, R"({"sharing":false})"), Reply::with(204), log::Level::Info, off, "",
         false},
        {Reply::with(200, R"({"sharing":true})"), Reply::with(409), log::Level::Info, off, "",
         true},
        {Reply::with(200, R"({"sharing":true})"), Reply::with(200), log::Level::Warn, not_told,
         "the companion's server answered 200", true},
        {Reply::with(200, R"({"sharing":true})"), Reply::with(500), log::Level::Warn, not_told,
         "the companion's server answered 500", true},
        {Reply::with(404), Reply::with(204), log::Level::Warn, not_told,
         "the companion's server answered 404", false},
        {Reply::with(200, R"({"sharing":"yes"})"), Reply::with(204), log::Level::Warn, not_told,
         undecodable + "error decoding response body for url (", false},
        {Reply::with(200, R"({"other":true})"), Reply::with(204), log::Level::Warn, not_told,
         undecodable, false},
        {Reply::with(200, R"({"sharing":true} and more)"), Reply::with(204), log::Level::Warn,
         not_told, undecodable, false},
        {Reply::truncated(R"({"sharing":)", 100), Reply::with(204), log::Level::Warn, not_told,
         undecodable + "request or response body error for url (", false},
    };
    for (const auto& c : cases) {
        // A fresh server per row, so the upload count starts at zero each time.
        FakeServer fresh;
        ctx.parties.companion_api = fresh.origin();
        fresh.route(SHARING, c.sharing);
        fresh.route(UPLOAD, c.upload);
        auto line = tell();
        EXPECT_EQ(line.level, c.level) << c.message;
        EXPECT_EQ(line.message, c.message);
        EXPECT_EQ(line.field("app"), "companion");
        if (!c.error.empty()) {
            EXPECT_TRUE(line.field("error").starts_with(c.error)) << line.field("error");
        }
        // A failed or negative sharing answer stops before the upload, so those rows expect no
        // POST.
        EXPECT_EQ(fresh.requests_to(UPLOAD).size(), c.uploaded ? 1u : 0u) << c.message;
    }
}

TEST_F(TellNoteTest, AsksWithTheInstallIdThenUploadsTheBody) {
    companion.route(SHARING, Reply::with(200, R"({"sharing":true})"));
    companion.route(UPLOAD, Reply::with(204));
    // A failed first run with a negative exit code shows the value kept as -2 in the body.
    tell(NoteEvent{NoteEvent::FirstRun{"1.5.0", {FirstRunOutcome::Failed{-2}}}});
    auto asked = companion.requests_to(SHARING);
    ASSERT_EQ(asked.size(), 1u);
    // The sharing query carries the install id read from client.txt as its client parameter.
    EXPECT_EQ(asked[0].target, std::string(SHARING) + "?client=install-1");
    auto uploads = companion.requests_to(UPLOAD);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].header("Content-Type"), "application/json");
    // The exact body: a sender with the install, run, launcher version, os and channel, then the
    // one note with ago_ms 0.
    EXPECT_EQ(uploads[0].body,
              R"({"sender":{"install":"install-1","run":"run-1","version":"0.3.6","os":"linux",)"
              R"("channel":"stable"},"notes":[{"ago_ms":0,"event":{"name":"first_run","props":)"
              R"({"version":"1.5.0","outcome":{"kind":"failed","exit_code":-2}}}}]})");
}

TEST_F(TellNoteTest, NothingIsToldWithoutAServerOrAnId) {
    {
        testing::LogCapture capture;
        app.run(tell_note(ctx, update_note(), apps::CATALOG[1])); // no usage server
        EXPECT_TRUE(capture.events().empty());
    }
    // This FakeApp has no managed run, so the context built on it lacks a run id while keeping the
    // same timings and parties.
    testing::FakeApp no_run;
    commands::Context bare{no_run, ctx.timings, ctx.parties};
    testing::LogCapture capture;
    no_run.run(tell_note(bare, update_note(), apps::CATALOG[0]));
    auto lines = capture.with_message("no run id was minted, so the launcher tells nothing");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].field("app"), "companion");

    // A file where the companion's folder belongs: no id can be read or stored.
    std::filesystem::remove_all(root.root() / "Skarnet");
    // With a plain file where the folder was, neither the install id nor its storing can succeed.
    root.put("Skarnet", "");
    auto no_id = tell();
    EXPECT_EQ(no_id.message, "no install id, so the launcher tells nothing");
    EXPECT_TRUE(companion.requests().empty());
}

TEST_F(TellNoteTest, ADeadlineAbandonsASilentServer) {
    // The silent server never answers, so every try ends at the deadline. Accepted connections are
    // counted to see how far the exchange got.
    cut_once<fixtures::SilentServer>([](auto&) {},
                                     [](const fixtures::SilentServer& silent) {
                                         // Made, and taken up by the server's thread before the
                                         // deadline.
                                         EXPECT_LE(silent.accepted(), 1);
                                         // No connection accepted yet means the deadline came
                                         // before the connection was made, so the next try doubles
                                         // it.
                                         if (silent.accepted() == 0) {
                                             return false;
                                         }
                                         // After abandoning the note, its connection has to be
                                         // closed, not left open on the server.
                                         EXPECT_TRUE(silent.await_closed(1))
                                             << "the abandoned note held its connection open";
                                         return true;
                                     });
}

TEST_F(TellNoteTest, TheDeadlineCoversTheUploadToo) {
    cut_once<FakeServer>(
        [](FakeServer& server) {
            server.route(SHARING, Reply::with(200, R"({"sharing":true})"));
            // The sharing answer comes back at once and the upload hangs, so a cut after the
            // upload arrives shows the deadline also covers the upload.
            server.route(UPLOAD, Reply::hang());
        },
        [](const FakeServer& server) {
            EXPECT_LE(server.requests_to(UPLOAD).size(), 1u);
            // Reached once the upload request has arrived. At most one may arrive per try.
            return !server.requests_to(UPLOAD).empty();
        });
}

TEST_F(TellNoteTest, ASlowNameLookupHoldsNeitherTheNoteNorOtherTransfers) {
    HeldLookups& held = held_lookups();
    // The destructor releases every held lookup however the test ends, including an early return
    // from a failed ASSERT, so no resolver thread stays blocked.
    struct ReleasedAtTheEnd {
        HeldLookups& held;
        ~ReleasedAtTheEnd() { held.release(); }
    } released_at_the_end{held};
    // An HTTPS origin under the held name, so the companion's lookup goes through the replaced
    // getaddrinfo.
    ctx.parties.companion_api = "https://" + std::string(HELD_NAME);
    ctx.timings.note_deadline = 1s;
    // Room for a busy machine; without it the note waits as long as the lookup, here for ever.
    constexpr auto MARGIN = 20s;

    testing::LogCapture capture;
    // Spawned with a future, so the test thread can wait on the note while the runtime's threads
    // run it.
    auto note = asio::co_spawn(app.runtime(), tell_note(ctx, update_note(), apps::CATALOG[0]),
                               asio::use_future);
    {
        std::unique_lock lock(held.mutex);
        // The lookup must have started before the deadline is timed, otherwise the note might
        // still be connecting.
        ASSERT_TRUE(held.changed.wait_for(lock, 30s, [&] { return held.asked > 0; }))
            << "the companion's name was never looked up";
    }
    // The note has to end by its 1 s deadline plus the margin, with the lookup still held.
    EXPECT_EQ(note.wait_for(ctx.timings.note_deadline + MARGIN), std::future_status::ready)
        << "the note waits for its name's lookup";
    EXPECT_EQ(capture.with_message("the launcher's note was not told in time").size(), 1u);

    // The lookup is still held; a transfer to another server goes through meanwhile.
    release.route("/other", Reply::with(200, "unheld"));
    // A client on the same runtime's Transfers shows the held lookup does not block the transfers
    // they share.
    net::HttpClient client(net::Transfers::of(app.runtime()), release.ca_file());
    auto other =
        asio::co_spawn(app.runtime(), body_of(client, release.url("/other")), asio::use_future);
    ASSERT_EQ(other.wait_for(30s), std::future_status::ready)
        << "another transfer waits behind the held lookup";
    EXPECT_EQ(other.get(), "unheld");
}

TEST(TellNoteDeadlineTest, TheShippedDeadlineIsFourSeconds) {
    // What the deadline does is shown above with short settings; the shipped value is this.
    EXPECT_EQ(commands::TELL_DEADLINE_SECS, 4u);
    // The constant and Timings' default have to agree on 4 seconds.
    EXPECT_EQ(commands::Timings{}.note_deadline, 4s);
}

} // namespace
} // namespace kestrix::report
