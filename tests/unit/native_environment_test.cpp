// The start-up steps that read the environment: the log installed from it, and the web
// view's environment prepared for WSL.
#include "base/log.hpp"
#include "native/environment.hpp"
#include "platform/os/os.hpp"
#include "support/install_root.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::log {
namespace {

using testing::ScopedEnv;

// The installed writer, as the program runs it: environment in, standard output out.
std::string run_installed(std::optional<std::string> filter, std::optional<std::string> no_color,
                          const std::function<void()>& body, std::string* err = nullptr) {
    // Both variables are set before install_from_env reads them, and a nullopt value leaves the
    // variable absent, so each call sees exactly the two values given.
    ScopedEnv env;
    env.assign("KESTRIX_LOG", filter);
    env.assign("NO_COLOR", no_color);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    install_from_env();
    body();
    // drain waits, up to a minute, until the installed writer has written its lines; without it
    // the captured output could come back missing them.
    EXPECT_TRUE(drain(std::chrono::minutes(1))) << "the installed writer did not write its lines";
    // An empty subscriber removes the installed writer before the captures end, so logging from
    // later tests does not go through this one's writer.
    set_subscriber({});
    std::string notes = ::testing::internal::GetCapturedStderr();
    if (err != nullptr) {
        *err = notes;
    }
    return ::testing::internal::GetCapturedStdout();
}

// Any non-empty NO_COLOR removes every escape code. An empty value counts as unset, so INFO keeps
// its green ESC[32m code, just as it does when the variable is absent.
TEST(InstalledWriterTest, ColourFollowsNoColor) {
    auto body = [] { info("kestrix", "hello"); };
    EXPECT_EQ(run_installed(std::nullopt, "1", body).find('\x1b'), std::string::npos);
    EXPECT_NE(run_installed(std::nullopt, "", body).find("\x1b[32m INFO"), std::string::npos);
    EXPECT_NE(run_installed(std::nullopt, std::nullopt, body).find('\x1b'), std::string::npos);
}

// An invalid level drops only its own directive, with one note on standard error. The remaining
// kestrix::install=warn still filters, so the warning on kestrix::apps, which no directive covers,
// is not written.
TEST(InstalledWriterTest, SkippedDirectivesAreNotedOnStandardError) {
    std::string err;
    auto out = run_installed(
        "kestrix=loud,kestrix::install=warn", "1",
        [] {
            warn("kestrix::install", "kept");
            warn("kestrix::apps", "dropped");
        },
        &err);
    EXPECT_EQ(err, "KESTRIX_LOG: ignoring `kestrix=loud`: invalid filter directive\n");
    EXPECT_NE(out.find("kestrix::install: kept"), std::string::npos) << out;
    EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
}

// Only whether WSL_DISTRO_NAME exists matters. When it does, the renderer variable becomes "1"
// even over an existing "0", and one info line is logged. When it does not, an existing value
// stays as it was and nothing is logged.
TEST(WslStepTest, PresenceAloneDisablesTheDmabufRenderer) {
    struct Case {
        std::optional<std::string> distro;
        std::optional<std::string> before;
        std::optional<std::string> after;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"Debian", std::nullopt, "1", true},
        {"", "0", "1", true}, // an empty value still counts as present
        {std::nullopt, "0", "0", false},
        {std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.assign("WSL_DISTRO_NAME", c.distro);
        env.assign("WEBKIT_DISABLE_DMABUF_RENDERER", c.before);
        testing::LogCapture logs;
        prepare_web_environment();
        EXPECT_EQ(os::env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.after);
        auto events = logs.events();
        // ASSERT ends this case before events[0] is read when the count is wrong, so a missing
        // event cannot be indexed.
        ASSERT_EQ(events.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(events[0].level, Level::Info);
            EXPECT_EQ(events[0].target, "kestrix");
            EXPECT_EQ(events[0].message,
                      "WSL detected; webkit dmabuf renderer disabled for the virtual gpu");
            EXPECT_TRUE(events[0].fields.empty());
        }
    }
}

// The WSL note is logged on target kestrix, not kestrix::install, so a filter with only
// kestrix::install=warn hides it. It is hidden like kestrix::commands, which has no directive
// either.
TEST(WslStepTest, TheInstallWarnFilterHidesItsLine) {
    ScopedEnv env;
    // An empty distro name is enough to trigger the step, as the empty-value case in the table
    // above shows.
    env.set("WSL_DISTRO_NAME", "");
    auto out = run_installed("kestrix::install=warn", "1", [] {
        prepare_web_environment();
        warn("kestrix::install", "install warning");
        warn("kestrix::commands", "commands warning");
    });
    EXPECT_EQ(out.find("WSL detected"), std::string::npos) << out;
    EXPECT_NE(out.find("install warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("commands warning"), std::string::npos) << out;
}

} // namespace
} // namespace kestrix::log
