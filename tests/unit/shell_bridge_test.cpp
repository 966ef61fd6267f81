/*
 * Tests the message bridge between the page and the launcher. parse_envelope reads one JSON
 * message and checks the key first, then the id, command and arguments, and refuses any text over
 * one mebibyte unread. MessageRouter adds checks on origin and window, sends program commands to
 * one handler and plugin commands to another, and answers each message once through a responder.
 * PluginCommands decides each plugin command on its own, and OnceResponder delivers only the first
 * answer, repairs text that is not UTF-8, and refuses a call dropped without an answer.
 */
#include "native/config/config.hpp"
#include "platform/shell/bridge.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrix::shell {
namespace {

using testing::LogCapture;
using testing::RecordingResponder;

// The same length as a key from make_bridge_key, so a key that is one character short or long is a
// distinct case.
const std::string KEY(64, 'a');
// Built once on first use and shared by every test in this file.
const AppContext& context() {
    static const AppContext ctx = config::generated_context({});
    return ctx;
}

TEST(EnvelopeTest, ReadsAWellFormedMessage) {
    auto env = parse_envelope(
        R"({"id":7,"cmd":"check_app","args":{"companion":"orlune"},"key":")" + KEY + "\"}", KEY);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->id, 7u);
    EXPECT_EQ(env->cmd, "check_app");
    EXPECT_EQ(env->args.dump(), R"({"companion":"orlune"})");

    auto bare = parse_envelope(R"({"id":0,"cmd":"lineup","key":")" + KEY + "\"}", KEY);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, Json::object());
}

TEST(EnvelopeTest, BadMessagesNameTheirFault) {
    const std::string k = "\"key\":\"" + KEY + "\"";
    // The later faults are only reached once the key matches. Truncated text fails as NotJson or
    // NotObject only when the key has been read, or no object has opened.
    const std::vector<std::pair<std::string, Fault>> cases = {
        {"", Fault::NotJson},
        {"{", Fault::NotJson},
        {"{\"id\":1,}", Fault::NotJson},
        {"[1,2]", Fault::NotObject},
        {"\"lineup\"", Fault::NotObject},
        {"null", Fault::NotObject},
        {R"({"id":1,"cmd":"lineup"})", Fault::Key},
        {R"({"id":1,"cmd":"lineup","key":7})", Fault::Key},
        {R"({"id":1,"cmd":"lineup","key":""})", Fault::Key},
        {R"({"id":1,"cmd":"lineup","key":")" + KEY.substr(1) + "\"}", Fault::Key},
        {R"({"id":1,"cmd":"lineup","key":")" + KEY + "b\"}", Fault::Key},
        {R"({"id":1,"cmd":"lineup","key":")" + std::string(64, 'b') + "\"}", Fault::Key},
        // The key is checked before anything else is looked at.
        {R"({"id":"x","cmd":5,"args":[],"key":"nope"})", Fault::Key},
        {R"({"cmd":"lineup",)" + k + "}", Fault::Id},
        {R"({"id":-1,"cmd":"lineup",)" + k + "}", Fault::Id},
        {R"({"id":1.5,"cmd":"lineup",)" + k + "}", Fault::Id},
        {R"({"id":"1","cmd":"lineup",)" + k + "}", Fault::Id},
        {R"({"id":1,)" + k + "}", Fault::Command},
        {R"({"id":1,"cmd":null,)" + k + "}", Fault::Command},
        {R"({"id":1,"cmd":"lineup","args":[],)" + k + "}", Fault::Args},
        {R"({"id":1,"cmd":"lineup","args":"{}",)" + k + "}", Fault::Args},
        // Nothing after a wrong key is read, and nothing but the key until it is found.
        {R"({"key":"nope","id":)", Fault::Key},
        {R"({"key":{"a":1},)", Fault::Key},
        {R"({"args":{"key":")" + KEY + R"("},"id":1,"cmd":"lineup"})", Fault::Key},
        {R"({"id":1,"cmd":"lineup",)" + k + ",", Fault::NotJson},
        {"[1,", Fault::NotObject},
    };
    for (const auto& [text, fault] : cases) {
        auto env = parse_envelope(text, KEY);
        ASSERT_FALSE(env) << text;
        EXPECT_EQ(env.error(), fault) << text;
    }
}

TEST(EnvelopeTest, AMessagePastOneMebibyteIsRefusedUnread) {
    constexpr std::size_t MIB = 1048576;
    const std::string head = R"({"id":1,"cmd":"lineup","args":{"pad":")";
    const std::string tail = R"("},"key":")" + KEY + "\"}";
    // The padding is sized so the whole message is exactly 1,048,576 bytes. The limit is
    // inclusive, and one byte more is refused.
    const std::string at_limit = head + std::string(MIB - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_limit.size(), MIB);
    EXPECT_TRUE(parse_envelope(at_limit, KEY));

    const std::string past = head + std::string(MIB + 1 - head.size() - tail.size(), 'x') + tail;
    auto refused = parse_envelope(past, KEY);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Fault::TooLarge);
    // Not even a text that is no JSON at all is looked at.
    EXPECT_EQ(parse_envelope(std::string(MIB + 1, '{'), KEY).error(), Fault::TooLarge);
}

// The router records each call. The program handler resolves with "done" when `handles` is true,
// and otherwise returns false, so the router answers "not found".
class RouterTest : public ::testing::Test {
protected:
    std::vector<Call> calls;
    std::vector<PluginCall> plugins;
    bool handles = true;
    MessageRouter router{context(), KEY,
                         [this](Call c) {
                             calls.push_back(c);
                             if (handles) {
                                 c.responder->resolve("\"done\"");
                             }
                             return handles;
                         },
                         [this](const PluginCall& c, Responder& r) {
                             plugins.push_back(c);
                             r.resolve("1");
                         }};

    // Each send uses a new responder and expects exactly one answer. An empty string stands in for
    // none, so the failing check above is the one reported.
    std::string send(const std::optional<std::string>& text, std::string origin = "app://localhost",
                     std::string window = "main") {
        auto responder = std::make_shared<RecordingResponder>();
        router.handle(origin, window, text, responder);
        auto answers = responder->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? "" : answers[0];
    }
    // Builds a message with id 1 and the valid key, so only the command and its arguments vary.
    std::string message(std::string cmd, std::string args = "{}") {
        return R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args + R"(,"key":")" + KEY + "\"}";
    }
};

TEST_F(RouterTest, ProgramCommandsReachTheHandler) {
    EXPECT_EQ(send(message("check_app", R"({"companion":"orlune"})")), "resolve:\"done\"");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "check_app");
    EXPECT_EQ(calls[0].window, "main");
    EXPECT_EQ(calls[0].args.dump(), R"({"companion":"orlune"})");

    handles = false;
    // The command is named in the refusal as sent.
    EXPECT_EQ(send(message("Lineup")), "reject:\"Command Lineup not found\"");
}

// Only granted plugin commands reach the plugin handler. The others are refused as not allowed, or
// as not implemented, and in neither case do they fall through to the program handler.
TEST_F(RouterTest, PluginCommandsGoByTheGrant) {
    EXPECT_EQ(send(message("plugin:event|listen", R"({"event":"launcher-status","handler":1})")),
              "resolve:1");
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].args["event"], "launcher-status");
    EXPECT_EQ(send(message("plugin:window|set_title")),
              "reject:\"Command plugin:window|set_title not allowed\"");
    EXPECT_EQ(send(message("plugin:window|close")),
              "reject:\"Command plugin:window|close not allowed\"");
    EXPECT_EQ(send(message("plugin:window|is_maximized")),
              "reject:\"Command plugin:window|is_maximized is not implemented by this launcher\"");
    EXPECT_EQ(plugins.size(), 1u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RouterTest, RefusedMessagesNeverReachACommandAndAreLoggedOncePerKind) {
    LogCapture logs;
    struct Case {
        std::optional<std::string> text;
        std::string origin, window, sentence;
    };
    const std::vector<Case> cases = {
        {message("lineup"), "app://other", "main",
         "the bridge refused a message from a page that is not the launcher's own"},
        {message("plugin:event|listen"), "https://example.com", "main",
         "the bridge refused a message from a page that is not the launcher's own"},
        {message("close_window"), "app://localhost", "second",
         "the bridge refused a message from a window that is not the launcher's"},
        {std::nullopt, "app://localhost", "main", "the bridge refused a message that is not text"},
        {"not json", "app://localhost", "main", "the bridge refused a message that is not JSON"},
        {"[]", "app://localhost", "main", "the bridge refused a message that is not an object"},
        {R"({"id":1,"cmd":"close_window","key":"guess"})", "app://localhost", "main",
         "the bridge refused a message without the right key"},
        {R"({"cmd":"close_window","key":")" + KEY + "\"}", "app://localhost", "main",
         "the bridge refused a message without a numeric id"},
        {R"({"id":1,"key":")" + KEY + "\"}", "app://localhost", "main",
         "the bridge refused a message without a command name"},
        {R"({"id":1,"cmd":"lineup","args":[],"key":")" + KEY + "\"}", "app://localhost", "main",
         "the bridge refused a message whose arguments are not an object"},
    };
    // Sending every case twice shows that a kind already logged is not logged again.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_EQ(send(c.text, c.origin, c.window), "reject:\"" + c.sentence + "\"")
                << c.sentence;
        }
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(plugins.empty());
    // One line per kind (the two origin cases share one), never the key.
    std::vector<std::string> logged;
    for (const auto& e : logs.events()) {
        EXPECT_EQ(e.level, log::Level::Warn);
        logged.push_back(e.message);
    }
    // Consecutive equal sentences collapse into one. This matches "once per kind" only because the
    // two origin cases sit next to each other.
    std::vector<std::string> kinds;
    for (const auto& c : cases) {
        if (kinds.empty() || kinds.back() != c.sentence) {
            kinds.push_back(c.sentence);
        }
    }
    EXPECT_EQ(logged, kinds);
}

// The router catches the handler's exception and rejects with its message, and the call still gets
// exactly one answer.
TEST_F(RouterTest, ThrowingHandlerStillAnswersOnce) {
    MessageRouter throwing{context(), KEY,
                           [](Call) -> bool { throw std::runtime_error("bad alloc-ish"); },
                           [](const PluginCall&, Responder&) {}};
    auto responder = std::make_shared<RecordingResponder>();
    throwing.handle("app://localhost", "main", message("lineup"), responder);
    EXPECT_EQ(responder->answers(),
              std::vector<std::string>{"reject:\"the command failed: bad alloc-ish\""});
}

// What a responder hands to the page, in order.
class Delivered final : public OnceResponder {
public:
    // Collects each delivery as "resolve:" or "reject:" followed by the text, into a vector owned
    // by the test.
    explicit Delivered(std::vector<std::string>& out) : out_(out) {}
    // Settling in the destructor is what turns a call dropped without an answer into a refusal.
    ~Delivered() override { settle_unanswered(); }

private:
    void deliver(bool ok, std::string text) override {
        out_.push_back((ok ? "resolve:" : "reject:") + text);
    }
    std::vector<std::string>& out_;
};

// Each listen is answered with the next listener id, 1, 2 and then 3 across the three accepted
// listens. The refused listens in between use up none. Drag and maximize are handed to the window
// only while it is open.
TEST(PluginCommandsTest, EachCommandIsAnsweredOrHandedToTheWindow) {
    using Kind = PluginStep::Kind;
    struct Case {
        std::string command;
        Json args;
        bool window_open;
        Kind kind;
        std::string text; // the answer, or the refusal's text
    };
    const std::vector<Case> cases = {
        {"plugin:event|listen", {{"event", "launcher-status"}}, true, Kind::Answer, "1"},
        {"plugin:event|listen",
         {{"event", "launcher-progress"}, {"handler", 2}},
         true,
         Kind::Answer,
         "2"},
        {"plugin:event|listen", Json::object(), true, Kind::Refuse,
         "command plugin:event|listen missing required key event"},
        {"plugin:event|listen",
         {{"event", 5}},
         true,
         Kind::Refuse,
         "invalid args `event` for command `plugin:event|listen`: expected a string"},
        {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, true, Kind::Answer, "null"},
        {"plugin:window|start_dragging", Json::object(), true, Kind::Drag, "null"},
        {"plugin:window|internal_toggle_maximize", Json::object(), true, Kind::Maximize, "null"},
        {"plugin:window|start_dragging", Json::object(), false, Kind::Refuse,
         "Command plugin:window|start_dragging is not implemented by this launcher"},
        {"plugin:window|internal_toggle_maximize", Json::object(), false, Kind::Refuse,
         "Command plugin:window|internal_toggle_maximize is not implemented by this launcher"},
        {"plugin:window|is_maximized", Json::object(), true, Kind::Refuse,
         "Command plugin:window|is_maximized is not implemented by this launcher"},
        // A refusal uses up no listener's id.
        {"plugin:event|listen", {{"event", "x"}}, true, Kind::Answer, "3"},
    };
    // A single PluginCommands is shared by all cases, so the listener ids carry over from one case
    // to the next.
    PluginCommands plugins;
    for (const auto& c : cases) {
        const PluginStep step = plugins.decide({c.command, c.args, "main"}, c.window_open);
        EXPECT_EQ(step.kind, c.kind) << c.command << " " << c.args.dump();
        // A refusal carries JSON holding a string, while an answer is already text, so both become
        // a string for the check.
        const std::string text =
            step.kind == Kind::Refuse ? step.refusal.get<std::string>() : step.answer;
        EXPECT_EQ(text, c.text) << c.command << " " << c.args.dump();
    }
}

// Each byte that is not valid UTF-8 becomes the same three-byte sequence: "\xFF\xFE" gives two,
// and a cut-off lead byte gives one. Valid multi-byte text passes unchanged, in both resolve and
// reject.
TEST(OnceResponderTest, TextThatIsNotUtf8IsRepairedAndTheCallSettlesOnce) {
    struct Case {
        std::function<void(Responder&)> answer;
        std::string delivered;
    };
    const std::vector<Case> cases = {
        {[](Responder& r) {
             r.reject(Json{{"Check", "install failed: cannot read /home/caf\xE9/Skarnet/"
                                     "current.txt: Is a directory"}});
         },
         "reject:{\"Check\":\"install failed: cannot read /home/caf\xEF\xBF\xBD/Skarnet/"
         "current.txt: Is a directory\"}"},
        {[](Responder& r) { r.reject(Json("the command failed: \xFF\xFE")); },
         "reject:\"the command failed: \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {[](Responder& r) { r.resolve("{\"version\":\"1.4\xC3\"}"); },
         "resolve:{\"version\":\"1.4\xEF\xBF\xBD\"}"},
        {[](Responder& r) { r.resolve("{\"name\":\"Dunmere \xE2\x80\x94 EU\"}"); },
         "resolve:{\"name\":\"Dunmere \xE2\x80\x94 EU\"}"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        {
            Delivered responder(out);
            EXPECT_NO_THROW(c.answer(responder)) << c.delivered;
            // What comes after the first answer, such as the refusal a caller makes when the
            // first attempt threw, is not delivered again.
            responder.reject(Json("the command failed"));
            responder.resolve("null");
        }
        EXPECT_EQ(out, std::vector<std::string>{c.delivered});
    }
}

// The destructor runs without any answer, so a refusal is delivered in its place.
TEST(OnceResponderTest, ACallDroppedWithoutAnswerIsRefused) {
    std::vector<std::string> out;
    { Delivered responder(out); }
    EXPECT_EQ(out, std::vector<std::string>{"reject:\"the command ended without an answer\""});
}

} // namespace
} // namespace kestrix::shell
