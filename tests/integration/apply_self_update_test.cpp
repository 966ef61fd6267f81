// The launcher's own update against a real release server on loopback, down to the
// hand-over: the installer it wrote runs with "/S", and "the launcher" starts again.
#include "fixtures/parties.hpp"
#include "native/commands/bodies.hpp"
#include "support/fixture_program.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kestrix::commands {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;
namespace fs = std::filesystem;

// The hand-over restarts the running launcher, which here is this test program. Started that
// way it only notes how it was started and ends.
constexpr const char* RESTART_MARK = "KESTRIX_TEST_RESTARTED_AS";
const bool restarted_here = [] {
    const char* as = std::getenv(RESTART_MARK);
    if (!as) {
        return false;
    }
    std::ifstream cmdline("/proc/self/cmdline");
    std::string arg, args;
    std::getline(cmdline, arg, '\0'); // own name
    while (std::getline(cmdline, arg, '\0')) {
        args += "arg=" + arg + "\n";
    }
    // Whole or not at all, as the fixture program writes its own.
    const std::string record = std::string(as) + ".record";
    std::ofstream(record + ".part")
        << args << "pid=" << ::getpid() << "\nstarted_ms=" << testing::now_ms() << "\n";
    std::rename((record + ".part").c_str(), record.c_str());
    std::_Exit(0);
}();

constexpr const char* MANIFEST = "/api/release/manifest";
constexpr const char* PAYLOAD = "/launcher/setup.exe";

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SelfUpdateTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    SelfUpdateTest() {
        ::chmod(runtime.path().c_str(), 0700);
        root.env.set("XDG_RUNTIME_DIR", runtime.path().string());
        ctx.timings.handover_wait = 1s;
    }

    // Publishes `payload` as launcher `version`; `edit` changes the manifest after signing.
    void publish(std::string_view version, const std::string& payload,
                 const std::function<void(nlohmann::ordered_json&)>& edit = {}) {
        auto m = key.manifest(version, release.url(PAYLOAD), testing::bytes_of(payload));
        if (edit) {
            edit(m);
        }
        release.route(MANIFEST, Reply::with(200, m.dump()));
        release.route(PAYLOAD, Reply::with(200, payload));
    }
    std::string run() {
        auto reply = app.run(apply_self_update(ctx));
        return reply ? *reply : fail_to_json(reply.error()).dump();
    }

    testing::TempDir runtime;
};

TEST_F(SelfUpdateTest, BehindInstallsThroughTheHandOverAndAsksToExit) {
    // The payload is a real program, so the hand-over can run it as the installer.
    const std::string installer_bytes = file_text(KESTRIX_FIXTURE_PROGRAM);
    publish("9.9.9", installer_bytes);
    const auto restart = runtime.path() / "restarted";
    testing::LogCapture logs;

    root.env.set(RESTART_MARK, restart.string());
    const auto before = testing::now_ms();
    EXPECT_EQ(run(), R"({"outcome":"ready","version":"9.9.9"})");
    root.env.unset(RESTART_MARK);

    EXPECT_EQ(app.exits(), std::vector<int>{0});
    auto info = logs.with_message("the launcher's installer is running; this one is standing down");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].level, log::Level::Info);
    EXPECT_EQ(info[0].field("version"), "9.9.9");

    const auto installer = runtime.path() / "corvane-launcher-setup.exe";
    EXPECT_EQ(file_text(installer), installer_bytes);
    struct stat st {};
    ASSERT_EQ(::stat(installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(installer), 1min)
        << "dated as its hand-over started";

    // This process does not end, so the installer runs once the shortened wait is over, and
    // the launcher starts again after it.
    auto installed = testing::wait_record(installer, 30s);
    auto again = testing::wait_record(restart, 30s);
    ASSERT_TRUE(installed);
    ASSERT_TRUE(again);
    EXPECT_EQ(installed->args, std::vector<std::string>{"/S"});
    // Run through the descriptor it was given, and nothing else of the launcher's.
    EXPECT_EQ(installed->fds, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_GE(installed->started_ms, before + 1000);
    EXPECT_TRUE(again->args.empty());
    EXPECT_GE(again->started_ms, installed->started_ms);
}

// The installer ran and left the launcher behind the same release. Restarted, the launcher
// finds what the hand-over left and does not hand over again, which would loop without end;
// minutes later a start tries again.
TEST_F(SelfUpdateTest, AHandOverThatDidNotTakeIsNotRepeatedUntilMinutesLater) {
    const std::string installer_bytes = file_text(KESTRIX_FIXTURE_PROGRAM);
    publish("9.9.9", installer_bytes);
    const auto installer = runtime.path() / "corvane-launcher-setup.exe";
    const auto restart = runtime.path() / "restarted";
    const std::string ready = R"({"outcome":"ready","version":"9.9.9"})";
    // Set throughout, so that a hand-over made by mistake restarts nothing but a note.
    root.env.set(RESTART_MARK, restart.string());
    auto hand_over_once = [&] {
        fs::remove(installer.string() + ".record");
        fs::remove(restart.string() + ".record");
        EXPECT_EQ(run(), ready);
        ASSERT_TRUE(testing::wait_record(installer, 30s));
        ASSERT_TRUE(testing::wait_record(restart, 30s));
    };
    testing::LogCapture logs;
    hand_over_once();
    EXPECT_EQ(app.exits(), std::vector<int>{0});

    EXPECT_EQ(run(), R"({"Apply":"the installer of 9.9.9 ran minutes ago and left this launcher )"
                     R"(behind it; a later start will try again"})");
    EXPECT_EQ(app.exits(), std::vector<int>{0}) << "no second hand-over";
    auto warned = logs.with_message(
        "the last hand-over to this release did not take, so this launcher stays");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrix::commands");
    EXPECT_EQ(warned[0].field("version"), "9.9.9");
    EXPECT_EQ(
        logs.with_message("the launcher's installer is running; this one is standing down").size(),
        1u);
    EXPECT_EQ(release.requests_to(PAYLOAD).size(), 2u) << "verified before it is compared";

    fs::last_write_time(installer, fs::file_time_type::clock::now() - 10min);
    hand_over_once();
    EXPECT_EQ(app.exits(), (std::vector<int>{0, 0}));
}

// A hand-over that never started (here the system refuses to start the shell, its
// environment being too large) holds nothing back: the next start hands over.
TEST_F(SelfUpdateTest, AHandOverThatDidNotStartIsNoRepeat) {
    const std::string installer_bytes = file_text(KESTRIX_FIXTURE_PROGRAM);
    publish("9.9.9", installer_bytes);
    const auto installer = runtime.path() / "corvane-launcher-setup.exe";
    const auto restart = runtime.path() / "restarted";
    root.env.set(RESTART_MARK, restart.string());
    testing::LogCapture logs;

    // One entry past the longest the system passes to a program.
    root.env.set("KESTRIX_TEST_OVERSIZED", std::string(256 * 1024, 'x'));
    EXPECT_EQ(run(), R"({"Apply":"install failed: Argument list too long"})");
    root.env.unset("KESTRIX_TEST_OVERSIZED");
    auto refused = logs.with_message("the launcher's installer would not start");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("error"), "install failed: Argument list too long");
    EXPECT_TRUE(app.exits().empty());
    EXPECT_EQ(file_text(installer), installer_bytes) << "left behind, as it may be";

    EXPECT_EQ(run(), R"({"outcome":"ready","version":"9.9.9"})");
    EXPECT_EQ(app.exits(), std::vector<int>{0});
    EXPECT_TRUE(testing::wait_record(installer, 30s));
    EXPECT_TRUE(testing::wait_record(restart, 30s));
}

TEST_F(SelfUpdateTest, RefusalsWriteNoInstallerAndDoNotExit) {
    const std::string not_behind =
        R"({"Apply":"the launcher is not behind any published version"})";
    const std::string payload(100, 'x');
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string answer;
        bool downloads; // whether the payload was asked for
        bool logged;    // whether "would not download" was logged
    };
    const std::vector<Case> cases = {
        {"same version", [&] { publish("0.3.6", payload); }, not_behind, false, false},
        {"killed", [&] { publish("9.9.9", payload, [](auto& m) { m["killed"] = true; }); },
         not_behind, false, false},
        {"older", [&] { publish("0.3.5", payload); }, not_behind, false, false},
        {"server down", [&] { release.route(MANIFEST, Reply::with(503)); }, not_behind, false,
         false},
        {"bad signature",
         [&] {
             publish("9.9.9", payload, [&](auto& m) {
                 m["signature"] = key.sign_hex(testing::bytes_of("another payload"));
             });
         },
         R"({"Apply":"the payload signature does not verify: signature error: Verification equation was not satisfied"})",
         true, true},
        {"payload missing",
         [&] {
             publish("9.9.9", payload);
             release.route(PAYLOAD, Reply::with(404));
         },
         R"({"Apply":"the release server answered 404"})", true, true},
        {"longer than announced",
         [&] { publish("9.9.9", payload, [](auto& m) { m["size_bytes"] = 99; }); },
         R"({"Apply":"downloaded size 100 does not match the manifest's 99"})", true, true},
        {"corrupt key",
         [&] {
             publish("9.9.9", payload);
             ctx.parties.release_pubkey = "zz" + ctx.parties.release_pubkey.substr(2);
         },
         R"({"Apply":"configuration: baked release pubkey is corrupt at `zz`: invalid digit found in string"})",
         false, true},
    };
    const std::string good_key = ctx.parties.release_pubkey;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.parties.release_pubkey = good_key;
        c.arrange();
        testing::LogCapture logs;
        const auto asked = release.requests_to(PAYLOAD).size();
        EXPECT_EQ(run(), c.answer);
        EXPECT_EQ(release.requests_to(PAYLOAD).size() - asked, c.downloads ? 1u : 0u);
        auto errors = logs.with_message("the launcher's own update would not download");
        EXPECT_EQ(errors.size(), c.logged ? 1u : 0u);
        if (c.logged && !errors.empty()) {
            EXPECT_EQ(errors[0].level, log::Level::Error);
            EXPECT_EQ(R"({"Apply":")" + errors[0].field("error") + "\"}", c.answer);
        }
        EXPECT_TRUE(fs::is_empty(runtime.path()));
        EXPECT_TRUE(app.exits().empty());
    }
}

} // namespace
} // namespace kestrix::commands
