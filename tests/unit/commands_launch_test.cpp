/*
 * Exercises the launch command against a temporary install root, where each test lays out version
 * folders and pointer files, places scripted programs and runs launch through a FakeApp. Each test
 * then checks the JSON reply, what the started program recorded about its start, the pointer files
 * afterwards, the window requests, the emitted status events and the command's own log lines. The
 * LaunchTest fixture holds one root, app, context with a 3-second hold and log capture, and its
 * destructor stops every copy installed to keep running. The hold outcomes build fresh state per
 * case, and the dispatcher test drives the same rollback from a page call.
 */
#include "native/commands/bodies.hpp"
#include "native/commands/dispatcher.hpp"
#include "native/commands/launch.hpp"
#include "support/fake_app.hpp"
#include "support/fixture_program.hpp"
#include "support/install_root.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace kestrix::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::LogCapture;
namespace fs = std::filesystem;

// Orlune has no usage-report server, so its launches send no note and the hold is all there
// is to wait for.
const fs::path ORLUNE = fs::path("Corvane") / "Apps" / "Orlune";
// The companion used last; the tests expect launch to rewrite it to "orlune" once a version is
// resolved, even when that start then fails, but to leave it alone when nothing is installed.
const fs::path PICKED = fs::path("Corvane") / "Launcher" / "picked.txt";

// A pointer file's text without the line end the store writes.
std::optional<std::string> pointer(const testing::InstallRoot& root, const fs::path& rel) {
    auto text = root.get(rel);
    // Only one trailing "\n" is dropped, so "2.0\n" compares as "2.0"; an absent file stays
    // nullopt and so differs from every expected string.
    if (text && text->ends_with("\n")) {
        text->pop_back();
    }
    return text;
}

// What this command logged, leaving out the store's own lines.
std::vector<testing::Logged> command_lines(const LogCapture& logs) {
    std::vector<testing::Logged> out;
    for (const auto& e : logs.events()) {
        // Lines under any other target are dropped, so message lists compare against the command's
        // own lines only.
        if (e.target == "kestrix::commands") {
            out.push_back(e);
        }
    }
    return out;
}

// Shared state for tests that launch once; the hold-outcome table builds its own per case instead.
class LaunchTest : public ::testing::Test {
protected:
    // Every copy told to keep running was started by its test.
    ~LaunchTest() override {
        // Only versions installed with a "run" behaviour are listed, since the others end by
        // themselves; without this, kept-running copies would outlive the test.
        for (const auto& v : running_) {
            testing::stop_program(exe(v));
        }
    }

    // The version is joined as given, so "../../x" yields a path outside the versions folder,
    // which the folder-escape test relies on.
    fs::path exe(const std::string& version) const {
        return root_ / ORLUNE / "versions" / version / "orlune.exe";
    }
    void install(const std::string& version, const std::string& behaviour) {
        testing::place_program(exe(version), behaviour);
        // A behaviour starting with "run" keeps the program alive, so it is remembered for the
        // destructor to stop.
        if (behaviour.starts_with("run")) {
            running_.push_back(version);
        }
    }
    // Only the pointers given are written, and an empty optional leaves that file absent rather
    // than empty.
    void pointers(std::optional<std::string> current, std::optional<std::string> previous = {}) {
        if (current) {
            root_.put(ORLUNE / "current.txt", *current);
        }
        if (previous) {
            root_.put(ORLUNE / "previous.txt", *previous);
        }
    }
    std::optional<std::string> current() const { return pointer(root_, ORLUNE / "current.txt"); }

    // Passing true asks for the watched launch with its health hold; with false the tests expect
    // no status events at all.
    Reply launch_orlune(bool watch) { return app_.run(launch(ctx_, "orlune", LaunchAsk{watch})); }
    // Folds both outcomes into one string: the reply's JSON on success, else the error's JSON such
    // as {"Launch":"..."}.
    static std::string answer(const Reply& reply) {
        return reply ? *reply : fail_to_json(reply.error()).dump();
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : app_.emitted()) {
            out.push_back(e.event + " " + e.payload);
        }
        return out;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : command_lines(logs_)) {
            out.push_back(e.message);
        }
        return out;
    }
    testing::InstallRoot root_;
    FakeApp app_;
    // The hold is cut to 3 seconds to keep the tests short, yet the expected watching event still
    // reports hold_secs 12, so the announced number does not follow this timing.
    Context ctx_{app_, Timings{.hold = 3s}};
    LogCapture logs_;
    std::vector<std::string> running_;
};

// An unwatched start: arguments name the version, the channel is set, the environment is
// inherited, picked.txt is rewritten and the main window is hidden, with no events and no log
// lines.
TEST_F(LaunchTest, StartsWithVersionArgumentsAndChannel) {
    install("2.0.1", "run 0");
    pointers("2.0.1");
    root_.put(PICKED, "companion");

    EXPECT_EQ(answer(launch_orlune(false)), R"({"outcome":"running","version":"2.0.1"})");
    // Waits for the program's own record of its start; the ASSERT stops the test before a missing
    // record is dereferenced.
    auto record = testing::wait_record(exe("2.0.1"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"--version", "2.0.1"}));
    EXPECT_EQ(record->env_value("SKN_RELEASE_CHANNEL"), "stable");
    EXPECT_EQ(record->env_value("LOCALAPPDATA"), root_.root().string()) << "inherited";
    EXPECT_EQ(pointer(root_, PICKED), "orlune");
    EXPECT_EQ(app_.window_requests(), std::vector<std::string>{"hide:main"});
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(messages().empty());
}

// The launcher ignores SIGPIPE; a companion must not inherit that, or a write of its own to a
// pipe whose reader has gone would fail where it expects to end.
TEST_F(LaunchTest, ACompanionTakesSigpipeAtItsDefault) {
    struct sigaction before {};
    // The disposition is saved first, because settle_start_signals changes it for the whole test
    // process and it is put back after the record arrives.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
    os::settle_start_signals();
    install("2.0.1", "run 0");
    pointers("2.0.1");

    EXPECT_EQ(answer(launch_orlune(false)), R"({"outcome":"running","version":"2.0.1"})");
    auto record = testing::wait_record(exe("2.0.1"));
    ::sigaction(SIGPIPE, &before, nullptr);
    // The signal state was restored just above, before this ASSERT can end the test, so later
    // tests never run with the settled disposition.
    ASSERT_TRUE(record) << "the companion never started";
    EXPECT_EQ(record->sigpipe, "default");
}

// The outcomes of the health hold.
TEST_F(LaunchTest, HoldOutcomes) {
    // One hold outcome: the fresh program's behaviour, whether an older version exists, and
    // everything that should follow.
    struct Case {
        std::string name;
        std::string fresh;                   // behaviour of the fresh version 2.0
        std::optional<std::string> previous; // 1.9 installed and named by previous.txt
        std::string answer;
        std::vector<std::string> events;
        std::string current_after;
        std::vector<std::string> windows;
        std::vector<std::string> logged;
        std::string exit_field;
    };
    const std::string watching =
        R"(launcher-status {"app":"orlune","step":{"phase":"watching","version":"2.0","hold_secs":12}})";
    // Announced only when a previous version was started in place of the fresh one.
    const std::string rolled =
        R"(launcher-status {"app":"orlune","step":{"phase":"rolled_back","from":"2.0","to":"1.9"}})";
    // Ending with exit code 0 inside the hold still counts as running, with an info line; a
    // nonzero code or a crash rolls back to 1.9; with no 1.9 the launch fails while current.txt
    // keeps 2.0.
    const std::vector<Case> cases = {
        {"passed",
         "run 0",
         "run 0",
         R"({"outcome":"running","version":"2.0"})",
         {watching},
         "2.0",
         {"hide:main"},
         {},
         ""},
        {"left by itself",
         "exit 0 0",
         "run 0",
         R"({"outcome":"running","version":"2.0"})",
         {watching},
         "2.0",
         {"hide:main"},
         {"fresh version left without a failure inside the health hold: closed by the player, or "
          "giving way to a companion already open"},
         ""},
        {"failed",
         "exit 50 1",
         "run 0",
         R"({"outcome":"recovered","version":"1.9"})",
         {watching, rolled},
         "1.9",
         {"hide:main", "show:main"},
         {"fresh version died inside the health hold"},
         "exit code: 1"},
        {"crashed",
         "crash 0",
         "run 0",
         R"({"outcome":"recovered","version":"1.9"})",
         {watching, rolled},
         "1.9",
         {"hide:main", "show:main"},
         {"fresh version died inside the health hold"},
         "exit code: 139"},
        {"failed first install",
         "exit 0 3",
         std::nullopt,
         R"({"Launch":"the fresh version failed its first run and no previous version exists to fall back to"})",
         {watching},
         "2.0",
         {"hide:main", "show:main"},
         {"fresh version died inside the health hold", "launch failed"},
         "exit code: 3"},
    };
    // Each case gets its own root, app, context and log capture, so no pointer file, event or log
    // line leaks between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::InstallRoot root;
        FakeApp app;
        Context ctx{app, Timings{.hold = 3s}};
        LogCapture logs;
        const auto fresh = root / ORLUNE / "versions" / "2.0" / "orlune.exe";
        const auto older = root / ORLUNE / "versions" / "1.9" / "orlune.exe";
        testing::place_program(fresh, c.fresh);
        root.put(ORLUNE / "current.txt", "2.0");
        if (c.previous) {
            testing::place_program(older, *c.previous);
            root.put(ORLUNE / "previous.txt", "1.9");
        }
        // Only fresh programs that end by themselves get the once_ended hook; a kept-running one
        // has none.
        if (!c.fresh.starts_with("run")) {
            app.on_emit = testing::once_ended(fresh);
        }

        auto reply = app.run(launch(ctx, "orlune", LaunchAsk{true}));
        const auto answered = std::chrono::steady_clock::now();
        EXPECT_EQ(answer(reply), c.answer);
        // The look comes after the whole hold, from when the hold was announced.
        ASSERT_FALSE(app.emitted().empty());
        // Early endings must not shorten the wait: with the 3-second hold, an answer 2.9 seconds
        // after the watching event fails here.
        EXPECT_GE(answered - app.emitted().front().at, ctx.timings.hold);
        std::vector<std::string> seen;
        for (const auto& e : app.emitted()) {
            seen.push_back(e.event + " " + e.payload);
        }
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(pointer(root, ORLUNE / "current.txt"), c.current_after);
        EXPECT_EQ(app.window_requests(), c.windows);
        std::vector<std::string> logged;
        for (const auto& e : command_lines(logs)) {
            logged.push_back(e.message);
            // Every command line must carry the app field, whatever its message.
            EXPECT_EQ(e.field("app"), "orlune");
        }
        EXPECT_EQ(logged, c.logged);
        // An empty exit field means no death is expected; otherwise exactly one Error line names
        // version 2.0 and the exit words, such as "exit code: 139" for the crash.
        if (!c.exit_field.empty()) {
            auto died = logs.with_message("fresh version died inside the health hold");
            ASSERT_EQ(died.size(), 1u);
            EXPECT_EQ(died[0].level, log::Level::Error);
            EXPECT_EQ(died[0].field("version"), "2.0");
            EXPECT_EQ(died[0].field("exit"), c.exit_field);
        }
        // previous.txt is checked to still name 1.9 after the rollback, since only current.txt is
        // expected to move.
        if (c.answer.find("recovered") != std::string::npos) {
            // The restored version gets the same start, unwatched.
            auto restored = testing::wait_record(older);
            ASSERT_TRUE(restored);
            EXPECT_EQ(restored->args, (std::vector<std::string>{"--version", "1.9"}));
            EXPECT_EQ(restored->env_value("SKN_RELEASE_CHANNEL"), "stable");
            EXPECT_EQ(pointer(root, ORLUNE / "previous.txt"), "1.9");
        }
        // Whatever still runs is stopped per case, the fresh copy if it kept running and the older
        // one if it was restarted.
        if (c.fresh.starts_with("run")) {
            testing::stop_program(fresh);
        }
        if (c.answer.find("recovered") != std::string::npos) {
            testing::stop_program(older);
        }
    }
    // After every case, no child may be left unreaped as a zombie.
    EXPECT_TRUE(testing::no_zombies_within(5s));
}

// With no current.txt the launch is refused before anything starts: picked.txt keeps its old
// value, no window is touched and one "launch failed" line carries the error.
TEST_F(LaunchTest, NothingInstalledIsRefusedAndPickedStays) {
    root_.put(PICKED, "companion");
    auto reply = launch_orlune(true);
    EXPECT_EQ(
        answer(reply),
        R"({"Launch":"install failed: Orlune is not installed, so there is nothing to launch"})");
    EXPECT_EQ(pointer(root_, PICKED), "companion");
    EXPECT_TRUE(app_.window_requests().empty());
    EXPECT_TRUE(events().empty());
    ASSERT_EQ(messages(), std::vector<std::string>{"launch failed"});
    EXPECT_EQ(command_lines(logs_)[0].field("error"),
              "install failed: Orlune is not installed, so there is nothing to launch");
}

TEST_F(LaunchTest, UnknownCompanionTouchesNothing) {
    // Ids must match exactly: "Orlune" differs only in case and is still refused, as is the empty
    // id.
    for (std::string id : {"launcher", "Orlune", ""}) {
        auto reply = app_.run(launch(ctx_, id, LaunchAsk{true}));
        EXPECT_EQ(answer(reply),
                  fmt::format(R"({{"Check":"`{}` is not a companion this launcher knows"}})", id));
    }
    EXPECT_TRUE(messages().empty());
    // A refused id must not even create files in the root.
    EXPECT_TRUE(root_.tree().empty());
    EXPECT_TRUE(app_.window_requests().empty());
}

// The resolved version has no executable: picked.txt is already rewritten and current.txt keeps
// 3.0, but the window is never hidden because the start failed.
TEST_F(LaunchTest, StartThatFailsStillRecordsPickedAndLeavesTheWindow) {
    pointers("3.0"); // no executable in its folder
    auto reply = launch_orlune(true);
    EXPECT_EQ(answer(reply), fmt::format(R"({{"Launch":"install failed: cannot launch {}: No such )"
                                         R"(file or directory"}})",
                                         exe("3.0").string()));
    EXPECT_EQ(pointer(root_, PICKED), "orlune");
    EXPECT_EQ(current(), "3.0");
    EXPECT_TRUE(app_.window_requests().empty());
    EXPECT_EQ(messages(), std::vector<std::string>{"launch failed"});
}

// Each name would reach a program outside the version folders, placed there for the test, were
// it not refused before the path is built.
TEST_F(LaunchTest, VersionThatWouldLeaveItsFolderStartsNothing) {
    for (std::string version : {"..", "../../x", "a/b"}) {
        // A program really sits where each name leads, so only the name check can stop the start;
        // "exit 0 0" copies end by themselves and are not tracked.
        install(version, "exit 0 0");
        pointers(version);
        EXPECT_EQ(answer(launch_orlune(false)),
                  fmt::format(R"({{"Launch":"install failed: the version `{}` is not a plain )"
                              R"(folder name"}})",
                              version));
        EXPECT_TRUE(app_.window_requests().empty());
    }
}

TEST_F(LaunchTest, RestoredVersionThatCannotStartLeavesItCurrentAndTheWindowShown) {
    install("2.0", "exit 0 1");
    pointers("2.0", "1.9"); // 1.9 has no executable
    app_.on_emit = testing::once_ended(exe("2.0"));
    auto reply = launch_orlune(true);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message,
              fmt::format("install failed: cannot launch {}: No such file or directory",
                          exe("1.9").string()));
    EXPECT_EQ(current(), "1.9");
    EXPECT_EQ(app_.window_requests(), (std::vector<std::string>{"hide:main", "show:main"}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"fresh version died inside the health hold",
                                                    "launch failed"}));
}

// A picked.txt that cannot be written only warns; the launch goes on.
TEST_F(LaunchTest, PickedNotWrittenOnlyWarns) {
    install("2.0", "run 0");
    pointers("2.0");
    // A plain file at the launcher folder's path means picked.txt cannot be created; the launch
    // must still answer running and warn exactly once.
    root_.put(PICKED.parent_path(), "a file where the launcher's folder should be");
    EXPECT_EQ(answer(launch_orlune(false)), R"({"outcome":"running","version":"2.0"})");
    auto warned = logs_.with_message("the companion used last would not be written down");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].field("app"), "orlune");
}

// Codes below 0x80000000 are written in decimal, 0x7FFFFFFF giving 2147483647; any code with the
// top bit set is written in lowercase hex, 0xFFFFFFFF giving 0xffffffff.
TEST(ExitCodeWordsTest, DecimalOrHexWithTheTopBit) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1, "exit code: 1"},
        {139, "exit code: 139"},
        {0x7FFFFFFF, "exit code: 2147483647"},
        {0x80000000, "exit code: 0x80000000"},
        {0xC0000005, "exit code: 0xc0000005"},
        {0xFFFFFFFF, "exit code: 0xffffffff"},
    };
    for (const auto& [code, words] : cases) {
        EXPECT_EQ(exit_code_words(code), words);
    }
}

// The program runs its commands with the compiled-in timings; the hold's own behaviour is shown
// above with a short one.
TEST(ShippedTimingsTest, AreTheCompiledInConstants) {
    // The constants are pinned at compile time, then shipped_context is expected to turn each into
    // the matching duration.
    static_assert(HEALTH_HOLD_SECS == 12);
    static_assert(TELL_DEADLINE_SECS == 4);
    static_assert(HANDOVER_WAIT_SECS == 30);
    FakeApp app;
    const Context shipped = shipped_context(app);
    EXPECT_EQ(shipped.timings.hold, 12s);
    EXPECT_EQ(shipped.timings.note_deadline, 4s);
    EXPECT_EQ(shipped.timings.handover_wait, 30s);
}

// Through the dispatcher: a fresh version that dies inside the hold, and what the page sees.
TEST(LaunchThroughDispatcherTest, RollsBackAFreshVersionThatDies) {
    testing::InstallRoot root;
    FakeApp app;
    const auto fresh = root / ORLUNE / "versions" / "2.0" / "orlune.exe";
    const auto older = root / ORLUNE / "versions" / "1.9" / "orlune.exe";
    testing::place_program(fresh, "exit 50 1");
    testing::place_program(older, "run 0");
    root.put(ORLUNE / "current.txt", "2.0");
    root.put(ORLUNE / "previous.txt", "1.9");

    app.on_emit = testing::once_ended(fresh);
    Dispatcher dispatcher(Context{app, Timings{.hold = 3s}});
    auto responder = std::make_shared<testing::RecordingResponder>();
    // The page's call: the companion id, the watch ask and the calling window's label; the
    // responder records "resolve:" or "reject:" with the JSON.
    ASSERT_TRUE(dispatcher.invoke_handler(
        {"launch", {{"companion", "orlune"}, {"ask", {{"watch", true}}}}, "main", responder}));
    EXPECT_EQ(responder->wait(), R"(resolve:{"outcome":"recovered","version":"1.9"})");

    auto emitted = app.emitted();
    // Exactly two events, the watching announcement then the rollback, in that order.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].payload,
              R"({"app":"orlune","step":{"phase":"watching","version":"2.0","hold_secs":12}})");
    EXPECT_EQ(emitted[1].payload,
              R"({"app":"orlune","step":{"phase":"rolled_back","from":"2.0","to":"1.9"}})");
    EXPECT_EQ(pointer(root, ORLUNE / "current.txt"), "1.9");
    // The restored 1.9 keeps running, so it is killed by pid here; the zombie check then expects
    // the launcher to have reaped it.
    auto restored = testing::wait_record(older);
    ASSERT_TRUE(restored);
    ::kill(restored->pid, SIGKILL);
    EXPECT_TRUE(testing::no_zombies_within(5s));
}

} // namespace
} // namespace kestrix::commands
