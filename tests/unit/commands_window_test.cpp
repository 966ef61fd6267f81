/*
 * Tests the window side of the commands: emit_progress and emit_status turn a step into a compact
 * JSON payload and send it through the app, and hide_main_window and show_main_window send
 * requests to the window labelled main. FakeApp records what was emitted and requested, and can be
 * made to fail through emit_error, window_error or main_window. LogCapture collects the warnings.
 * Each failure is expected to end in exactly one Warn under the kestrix::commands target rather
 * than an error, so the caller goes on.
 */
#include "native/commands/window.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace kestrix::commands {
namespace {

using testing::FakeApp;
using testing::LogCapture;

TEST(WindowEventsTest, ProgressPayloadIsCompactInKeyOrder) {
    FakeApp app;
    emit_progress(app, "companion", 300, 900);
    // UINT64_MAX must come out as 18446744073709551615, the full unsigned value, not a signed or
    // floating-point rendering.
    emit_progress(app, "orlune", 0, UINT64_MAX);
    auto sent = app.emitted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].event, "launcher-progress");
    EXPECT_EQ(sent[0].payload, R"({"app":"companion","got":300,"total":900})");
    EXPECT_EQ(sent[1].payload, R"({"app":"orlune","got":0,"total":18446744073709551615})");
}

TEST(WindowEventsTest, StatusPayloadsCarryThePhaseFirst) {
    // The last case carries a quote, a backslash and a newline in the version, and each must reach
    // the payload escaped, not raw.
    const std::vector<std::pair<Step, std::string>> cases = {
        {Step{Step::Verifying{"1.5.0"}},
         R"({"app":"companion","step":{"phase":"verifying","version":"1.5.0"}})"},
        {Step{Step::Installing{"1.5.0"}},
         R"({"app":"companion","step":{"phase":"installing","version":"1.5.0"}})"},
        {Step{Step::Watching{"1.5.0", 12}},
         R"({"app":"companion","step":{"phase":"watching","version":"1.5.0","hold_secs":12}})"},
        {Step{Step::RolledBack{"1.5.0", "1.4.2"}},
         R"({"app":"companion","step":{"phase":"rolled_back","from":"1.5.0","to":"1.4.2"}})"},
        {Step{Step::Verifying{"a\"b\\c\n"}},
         R"({"app":"companion","step":{"phase":"verifying","version":"a\"b\\c\n"}})"},
    };
    for (const auto& [step, payload] : cases) {
        // A fresh app per case, so that sent holds only this case's one event.
        FakeApp app;
        emit_status(app, "companion", step);
        auto sent = app.emitted();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].event, "launcher-status");
        EXPECT_EQ(sent[0].payload, payload);
    }
}

TEST(WindowEventsTest, FailedEmitsWarnAndGoOn) {
    FakeApp app;
    // Once this is set, every emit through this app fails with this text, and the warning must
    // carry it as its error field.
    app.emit_error = "no web view is open";
    LogCapture logs;
    emit_progress(app, "companion", 1, 2);
    emit_status(app, "companion", Step{Step::Installing{"1.0.0"}});
    auto events = logs.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "progress event did not reach the window");
    EXPECT_EQ(events[1].message, "status event did not reach the window");
    for (const auto& e : events) {
        EXPECT_EQ(e.level, log::Level::Warn);
        EXPECT_EQ(e.target, "kestrix::commands");
        EXPECT_EQ(e.field("error"), "no web view is open");
    }
}

TEST(WindowEventsTest, TextThatCannotBeJsonIsWarnedNotSent) {
    FakeApp app;
    LogCapture logs;
    // These bytes cannot be written as JSON text, so nothing is emitted and the failure is logged
    // with the same message as a refused emit.
    emit_status(app, "companion", Step{Step::Verifying{"\xff\xfe"}});
    EXPECT_TRUE(app.emitted().empty());
    ASSERT_EQ(logs.with_message("status event did not reach the window").size(), 1u);
}

TEST(WindowControlTest, HideAndShowGoToTheMainWindow) {
    FakeApp app;
    LogCapture logs;
    EXPECT_TRUE(main_window(app));
    hide_main_window(app);
    show_main_window(app);
    // Requests are recorded as the action, a colon and the window label, in the order they were
    // made.
    EXPECT_EQ(app.window_requests(), (std::vector<std::string>{"hide:main", "show:main"}));
    EXPECT_TRUE(logs.events().empty());
}

TEST(WindowControlTest, WithoutAMainWindowEachRequestWarns) {
    FakeApp app;
    // With no main window neither request is sent, and the hide warning is expected to carry no
    // fields at all.
    app.main_window = false;
    LogCapture logs;
    EXPECT_FALSE(main_window(app));
    hide_main_window(app);
    show_main_window(app);
    EXPECT_TRUE(app.window_requests().empty());
    auto events = logs.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "no main window to hide");
    EXPECT_EQ(events[1].message, "no main window to show");
    EXPECT_TRUE(events[0].fields.empty());
    EXPECT_EQ(events[1].level, log::Level::Warn);
}

TEST(WindowControlTest, RefusedRequestsWarnWithTheShellsError) {
    FakeApp app;
    app.window_error = "the window is gone";
    LogCapture logs;
    hide_main_window(app);
    show_main_window(app);
    auto events = logs.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "the window would not hide");
    EXPECT_EQ(events[1].message, "the window would not show");
    EXPECT_EQ(events[0].field("error"), "the window is gone");
    EXPECT_EQ(events[1].target, "kestrix::commands");
}

} // namespace
} // namespace kestrix::commands
