/*
 * Tests the command dispatcher against a FakeApp. send wraps one invoke_handler_once call with a
 * RecordingResponder and returns whether the name was taken, together with the responder holding
 * its answers. Inline commands answer before the call returns. Task commands may answer later, so
 * their tests wait on the responder or, with LastingResponder, until the dispatcher has let go of
 * it. Answers are recorded as "resolve:" or "reject:" followed by JSON text.
 */
#include "native/commands/dispatcher.hpp"
#include "native/commands/fail.hpp"
#include "support/fake_app.hpp"
#include "support/install_root.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrix::commands {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::RecordingResponder;

// handled is invoke_handler_once's return: false when the dispatcher does not take the name.
struct Sent {
    bool handled;
    std::shared_ptr<RecordingResponder> responder;
};

Sent send(Dispatcher& d, std::string command, shell::Json args = shell::Json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    // "main" is the calling window's label, the one close_window acts on.
    bool handled = d.invoke_handler_once({std::move(command), std::move(args), "main", responder});
    return {handled, responder};
}

class DispatcherTest : public ::testing::Test {
protected:
    FakeApp app;
    // Members are built in declaration order, so app exists before the Context that refers to it.
    Dispatcher dispatcher{Context{app}};
};

TEST_F(DispatcherTest, NamesOutsideTheNineAreReleasedUnanswered) {
    // Names must match exactly: a different case, surrounding spaces, a suffix or the hyphenated
    // form are all unknown, and an unknown name gets no answer.
    for (const char* name : {"Lineup", "lineup ", "lineupx", " lineup", "", "LAUNCHER_VERSION",
                             "plugin:event|listen", "close-window"}) {
        auto sent = send(dispatcher, name);
        EXPECT_FALSE(sent.handled) << name;
        EXPECT_TRUE(sent.responder->answers().empty()) << name;
    }
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeReturning) {
    auto version = send(dispatcher, "launcher_version", {{"anything", 1}});
    EXPECT_TRUE(version.handled);
    // "0.3.6" is FakeApp's version until a test sets another one.
    EXPECT_EQ(version.responder->answers(), std::vector<std::string>{"resolve:\"0.3.6\""});

    app.version = "1.2.3-rc.1+b7";
    EXPECT_EQ(send(dispatcher, "launcher_version").responder->answers().at(0),
              "resolve:\"1.2.3-rc.1+b7\"");

    auto lineup = send(dispatcher, "lineup");
    ASSERT_EQ(lineup.responder->answers().size(), 1u);
    // Only the start of lineup's answer is checked: a resolved object that begins with an apps
    // member.
    EXPECT_TRUE(lineup.responder->answers()[0].starts_with("resolve:{\"apps\":"));
}

TEST_F(DispatcherTest, CloseWindowClosesTheCallersWindow) {
    LogCapture logs;
    auto closed = send(dispatcher, "close_window");
    EXPECT_EQ(closed.responder->answers(), std::vector<std::string>{"resolve:null"});
    // The close is recorded as "close:" plus the label send passed.
    EXPECT_EQ(app.window_requests(), std::vector<std::string>{"close:main"});
    EXPECT_TRUE(logs.events().empty());
}

TEST_F(DispatcherTest, CloseWindowFailureRefusesWithChromeAndWarns) {
    LogCapture logs;
    app.window_error = "no window labelled main";
    auto closed = send(dispatcher, "close_window");
    // A failed close rejects with a Chrome member holding the app's error. It also warns once on
    // kestrix::commands, with that error as a field.
    EXPECT_EQ(closed.responder->answers(),
              std::vector<std::string>{"reject:{\"Chrome\":\"no window labelled main\"}"});
    auto warned = logs.with_message("launcher window would not close");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrix::commands");
    EXPECT_EQ(warned[0].field("error"), "no window labelled main");
}

TEST_F(DispatcherTest, TaskArgumentsAreReadInOrderWithTheShellsRefusals) {
    struct Case {
        std::string command;
        shell::Json args;
        std::string answer;
    };
    // Refusals use the shell's wording: a missing key names the command and the key, and a wrong
    // type names the argument, the command, what was found and what was expected.
    const std::vector<Case> cases = {
        {"check_app", shell::Json::object(),
         "reject:\"command check_app missing required key companion\""},
        {"check_app",
         {{"companion", 5}},
         "reject:\"invalid args `companion` for command `check_app`: invalid type: integer `5`, "
         "expected a string\""},
        {"apply_update",
         {{"other", "companion"}},
         "reject:\"command apply_update missing required key companion\""},
        {"launch",
         {{"companion", "companion"}},
         "reject:\"command launch missing required key ask\""},
        // The companion is read first, so its refusal wins even when `ask` is also wrong.
        {"launch",
         {{"companion", true}, {"ask", "x"}},
         "reject:\"invalid args `companion` for command `launch`: invalid type: boolean `true`, "
         "expected a string\""},
        {"launch",
         {{"companion", "companion"}, {"ask", "watch"}},
         "reject:\"invalid args `ask` for command `launch`: invalid type: string \\\"watch\\\", "
         "expected struct LaunchAsk\""},
        {"open_link",
         {{"companion", "orlune"}},
         "reject:\"command open_link missing required key link\""},
    };
    LogCapture logs;
    for (const auto& c : cases) {
        auto sent = send(dispatcher, c.command, c.args);
        EXPECT_TRUE(sent.handled);
        // wait blocks until the task answers, since a task command may answer after
        // invoke_handler_once has returned.
        EXPECT_EQ(sent.responder->wait(), c.answer) << c.command << " " << c.args.dump();
    }
    // An argument refusal is only an answer; none of them is logged.
    EXPECT_TRUE(logs.events().empty());
}

// Records a call's answers where the test can read them after the responder is gone.
class LastingResponder : public shell::Responder {
public:
    // Shared by the test and the responder, so the answers stay readable after the dispatcher
    // drops the responder.
    struct Record {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> answers;
        bool gone = false;

        // The answers, once nothing holds the responder any more, so that none can follow.
        std::vector<std::string> when_gone() {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return gone; });
            return answers;
        }
    };

    explicit LastingResponder(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    // Marking gone here means when_gone returns only after the last holder has released the
    // responder, so no further answer can arrive.
    ~LastingResponder() override {
        std::lock_guard lock(record_->mutex);
        record_->gone = true;
        record_->cv.notify_all();
    }
    void resolve(std::string text) override { add("resolve:" + text); }
    void reject(shell::Json value) override { add("reject:" + value.dump()); }

private:
    // Answers may come from another thread while the test waits, so each is added under the
    // record's mutex.
    void add(std::string text) {
        std::lock_guard lock(record_->mutex);
        record_->answers.push_back(std::move(text));
    }
    std::shared_ptr<Record> record_;
};

// Every task command answers once and then lets go of its responder: after a body's answer,
// after an argument's refusal, whatever the body met.
TEST_F(DispatcherTest, TaskCommandsAnswerExactlyOnce) {
    testing::InstallRoot root;
    const shell::Json companion = {{"companion", "companion"}};
    // The calls include bodies that run, a wrong type, a bad ask, and a watch of each kind, so
    // each of these paths must answer.
    const std::vector<std::pair<std::string, shell::Json>> calls = {
        {"self_check", shell::Json::object()},
        {"apply_self_update", shell::Json::object()},
        {"check_app", companion},
        {"apply_update", companion},
        {"check_app", {{"companion", 5}}},
        {"launch", companion},
        {"launch", {{"companion", "companion"}, {"ask", {{"watch", "yes"}}}}},
        {"launch", {{"companion", "companion"}, {"ask", {{"watch", false}}}}},
        {"open_link", {{"companion", "orlune"}}},
    };
    for (const auto& [name, args] : calls) {
        auto record = std::make_shared<LastingResponder::Record>();
        EXPECT_TRUE(dispatcher.invoke_handler_once(
            {name, args, "main", std::make_shared<LastingResponder>(record)}));
        // Exactly one answer by the time the responder is destroyed; none or two fail. If the
        // dispatcher never releases it, when_gone waits for ever.
        EXPECT_EQ(record->when_gone().size(), 1u) << name << " " << args.dump();
    }
}

TEST(LookupCompanionTest, UnknownIdsRefuseWithCheckNamingTheIdAsSent) {
    // The id is compared exactly, so a different case, a leading space or an empty id is unknown.
    // The message quotes the id as sent, in backticks.
    for (const char* id : {"nope", "Companion", " companion", ""}) {
        auto found = lookup_companion(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(
            fail_to_json(std::move(found).error()).dump(),
            shell::Json({{"Check", fmt::format("`{}` is not a companion this launcher knows", id)}})
                .dump());
    }
    auto known = lookup_companion("orlune");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->id, "orlune");
}

// Each kind of Fail becomes an object with one member named for it, holding the message; quotes
// inside the message are JSON-escaped.
TEST(FailToJsonTest, OneMemberNamedAfterTheStep) {
    EXPECT_EQ(fail_to_json(Fail::check("a")).dump(), R"({"Check":"a"})");
    EXPECT_EQ(fail_to_json(Fail::apply("b")).dump(), R"({"Apply":"b"})");
    EXPECT_EQ(fail_to_json(Fail::launch("c")).dump(), R"({"Launch":"c"})");
    EXPECT_EQ(fail_to_json(Fail::chrome("d")).dump(), R"({"Chrome":"d"})");
    EXPECT_EQ(fail_to_json(Fail::open("\"e\"")).dump(), R"({"Open":"\"e\""})");
}

} // namespace
} // namespace kestrix::commands
