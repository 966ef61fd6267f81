// Reading the host's answers and events, refusal texts, and the argument objects of the calls.
#include "fake_host.hpp"
#include "shell/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::Array;
using ui::BigInt;
using ui::Null;
using ui::Object;
using ui::Undefined;
using ui::Value;

// One input for a reader, and whether that reader should accept it.
struct Case {
    const char* what;
    Value value;
    bool readable;
};

// Readability is the reader's result converted to bool, so any optional-like return works.
template <class Reader> void expect_cases(Reader reader, const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(reader(c.value)), c.readable) << c.what;
}

// A decision needs its exact tag and every field of that tag, each with the right type. Keys may
// come in any order and extra keys are ignored.
TEST(Readers, DecisionTagsKeysAndTypes) {
    expect_cases(
        &shell::read_decision,
        {
            {"launch", Object{{"state", "launch"}, {"version", "1.2.0"}, {"offline", false}}, true},
            {"keys in another order",
             Object{{"offline", true}, {"version", "1"}, {"state", "launch"}}, true},
            {"extra key", Object{{"state", "install"}, {"version", "1"}, {"note", Array{1, 2}}},
             true},
            {"update", Object{{"state", "update"}, {"from", "1"}, {"to", "2"}}, true},
            {"launch without offline", Object{{"state", "launch"}, {"version", "1"}}, false},
            {"offline as text", Object{{"state", "launch"}, {"version", "1"}, {"offline", "false"}},
             false},
            {"version as number", Object{{"state", "install"}, {"version", 1}}, false},
            {"version undefined", Object{{"state", "install"}, {"version", Undefined{}}}, false},
            {"tag in another case", Object{{"state", "Install"}, {"version", "1"}}, false},
            {"unlisted tag", Object{{"state", "remove"}, {"version", "1"}}, false},
            {"no tag", Object{{"version", "1"}, {"offline", false}}, false},
            {"update without to", Object{{"state", "update"}, {"from", "1"}}, false},
            {"plain text", "launch", false},
            {"array", Array{"launch", "1", false}, false},
            {"null", Null{}, false},
        });
    // The "launch" tag reads as the Launch alternative, carrying its version text and offline
    // flag.
    auto d =
        shell::read_decision(Object{{"state", "launch"}, {"version", "1.2.0"}, {"offline", true}});
    ASSERT_TRUE(d);
    const auto& launch = std::get<shell::Launch>(*d);
    EXPECT_EQ(launch.version, "1.2.0");
    EXPECT_TRUE(launch.offline);
}

// "current" and "unasked" need no other fields. "behind" needs from and to. Landed needs "ready"
// and a version, and a report takes only "running" or "recovered".
TEST(Readers, SelfDecisionLandedAndReport) {
    expect_cases(
        &shell::read_self_decision,
        {
            {"current", Object{{"state", "current"}}, true},
            {"unasked with junk", Object{{"state", "unasked"}, {"x", Object{{"y", Null{}}}}}, true},
            {"behind", Object{{"state", "behind"}, {"from", "1"}, {"to", "2"}}, true},
            {"behind without from", Object{{"state", "behind"}, {"to", "2"}}, false},
            {"state as number", Object{{"state", 1}}, false},
        });
    expect_cases(&shell::read_landed,
                 {
                     {"ready", Object{{"outcome", "ready"}, {"version", "2"}}, true},
                     {"ready without version", Object{{"outcome", "ready"}}, false},
                     {"Ready", Object{{"outcome", "Ready"}, {"version", "2"}}, false},
                 });
    expect_cases(&shell::read_report,
                 {
                     {"running", Object{{"outcome", "running"}, {"version", "2"}}, true},
                     {"recovered", Object{{"outcome", "recovered"}, {"version", "1"}}, true},
                     {"failed", Object{{"outcome", "failed"}, {"version", "1"}}, false},
                 });
}

// Apps keep the host's order and drop extra keys. "picked" is required even when empty, and each
// app needs id, name and game as text.
TEST(Readers, LineupKeepsTheHostsOrderAndNeedsEveryField) {
    Value good =
        Object{{"apps", Array{Object{{"id", "b"}, {"name", "B"}, {"game", "G"}, {"extra", 1}},
                              Object{{"id", "a"}, {"name", "A"}, {"game", "H"}}}},
               {"picked", "a"}};
    auto lineup = shell::read_lineup(good);
    ASSERT_TRUE(lineup);
    EXPECT_EQ(lineup->apps, (std::vector<shell::Listed>{{"b", "B", "G"}, {"a", "A", "H"}}));
    EXPECT_EQ(lineup->picked, "a");
    expect_cases(
        &shell::read_lineup,
        {
            {"empty apps", Object{{"apps", Array{}}, {"picked", ""}}, true},
            {"no picked", Object{{"apps", Array{}}}, false},
            {"apps not an array", Object{{"apps", Object{}}, {"picked", ""}}, false},
            {"an app without game",
             Object{{"apps", Array{Object{{"id", "a"}, {"name", "A"}}}}, {"picked", ""}}, false},
            {"an app that is text", Object{{"apps", Array{"a"}}, {"picked", ""}}, false},
        });
}

TEST(Readers, WholeNumbersAreSafeIntegersOrBigIntegersInRange) {
    struct Number {
        const char* what;
        Value value;
        std::optional<std::uint64_t> read;
    };
    // Doubles are accepted up to 2^53 - 1 and BigInts up to 2^64 - 1. -0.0 reads as 0, while 2^53
    // as a double, fractions, negatives, NaN, infinity, text and booleans do not read.
    const std::vector<Number> cases = {
        {"zero", 0, 0},
        {"negative zero", -0.0, 0},
        {"largest safe integer", 9007199254740991.0, 9007199254740991ull},
        {"beyond the safe range", 9007199254740992.0, std::nullopt},
        {"fraction", 1.5, std::nullopt},
        {"negative", -1, std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"text", "512", std::nullopt},
        {"boolean", true, std::nullopt},
        {"big integer", BigInt{"512"}, 512},
        {"largest big integer", BigInt{"18446744073709551615"}, UINT64_MAX},
        {"big integer past 64 bits", BigInt{"18446744073709551616"}, std::nullopt},
        {"huge big integer", BigInt{"123456789012345678901234567890"}, std::nullopt},
        {"negative big integer", BigInt{"-1"}, std::nullopt},
    };
    for (const Number& c : cases)
        EXPECT_EQ(ui::whole_number(c.value), c.read) << c.what;

    // got and total may mix a BigInt with a plain number; a fractional or missing count makes the
    // event unreadable.
    auto p = shell::read_progress(Object{{"app", "x"}, {"got", BigInt{"1024"}}, {"total", 2048}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->got, 1024u);
    EXPECT_EQ(p->total, 2048u);
    EXPECT_FALSE(shell::read_progress(Object{{"app", "x"}, {"got", 1.5}, {"total", 2}}));
    EXPECT_FALSE(shell::read_progress(Object{{"app", "x"}, {"total", 2}}));
}

// A status step needs a known phase and that phase's fields. hold_secs must be a whole number, and
// a BigInt is accepted for it.
TEST(Readers, StatusStepsByPhase) {
    auto watching = shell::read_status(Object{
        {"app", "x"},
        {"step", Object{{"phase", "watching"}, {"version", "2"}, {"hold_secs", BigInt{"12"}}}}});
    ASSERT_TRUE(watching);
    EXPECT_EQ(std::get<shell::Watching>(watching->step).hold_secs, 12u);
    expect_cases(
        &shell::read_status,
        {
            {"verifying",
             Object{{"app", "x"}, {"step", Object{{"phase", "verifying"}, {"version", "2"}}}},
             true},
            {"installing",
             Object{{"app", "x"}, {"step", Object{{"phase", "installing"}, {"version", "2"}}}},
             true},
            {"rolled back",
             Object{{"app", "x"},
                    {"step", Object{{"phase", "rolled_back"}, {"from", "2"}, {"to", "1"}}}},
             true},
            {"watching without hold",
             Object{{"app", "x"}, {"step", Object{{"phase", "watching"}, {"version", "2"}}}},
             false},
            {"hold as fraction",
             Object{{"app", "x"},
                    {"step", Object{{"phase", "watching"}, {"version", "2"}, {"hold_secs", 0.5}}}},
             false},
            {"unknown phase", Object{{"app", "x"}, {"step", Object{{"phase", "done"}}}}, false},
            {"no step", Object{{"app", "x"}}, false},
            {"app as number",
             Object{{"app", 1}, {"step", Object{{"phase", "verifying"}, {"version", "2"}}}}, false},
        });
}

// Only null and undefined read as nothing; empty text, false and an empty object do not.
TEST(Readers, NothingIsNullOrUndefined) {
    expect_cases(&shell::read_nothing, {
                                           {"null", Null{}, true},
                                           {"undefined", Undefined{}, true},
                                           {"empty text", "", false},
                                           {"false", false, false},
                                           {"empty object", Object{}, false},
                                       });
}

// A refusal passes its message only when it is an object with exactly one key from Apply, Check,
// Launch, Chrome and Open, holding text, even empty text. Any other shape yields the fixed
// sentence.
TEST(RefusalText, FailMessagesPassThroughAndEverythingElseGetsTheFixedSentence) {
    const std::string fixed = "the kestrix refused in an unrecognisable shape";
    const std::string behind = "the launcher is not behind any published version";
    struct Refusal {
        const char* what;
        Value value;
        std::string text;
    };
    const std::vector<Refusal> cases = {
        {"Apply", Object{{"Apply", behind}}, behind},
        {"Check", Object{{"Check", "unknown companion"}}, "unknown companion"},
        {"Launch", Object{{"Launch", "x"}}, "x"},
        {"Chrome", Object{{"Chrome", "y"}}, "y"},
        {"Open", Object{{"Open", "z"}}, "z"},
        {"empty message", Object{{"Open", ""}}, ""},
        {"key in another case", Object{{"apply", behind}}, fixed},
        {"second key", Object{{"Apply", behind}, {"Check", behind}}, fixed},
        {"message as number", Object{{"Apply", 3}}, fixed},
        {"message as object", Object{{"Apply", Object{{"text", behind}}}}, fixed},
        {"unknown key", Object{{"Refused", behind}}, fixed},
        {"empty object", Object{}, fixed},
        {"shell's own refusal", "unknown command: frobnicate", fixed},
        {"array", Array{behind}, fixed},
        {"null", Null{}, fixed},
        {"undefined", Undefined{}, fixed},
        {"number", 7, fixed},
        {"boolean", true, fixed},
        {"big integer", BigInt{"1"}, fixed},
    };
    for (const Refusal& c : cases)
        EXPECT_EQ(shell::refusal_text(c.value), c.text) << c.what;
}

// The host alone; calls are made straight through the shell functions, without the page.
class Calls : public ::testing::Test {
protected:
    frontend_testing::FakeHost host;
};

// Awaits one call and stores its result, so it can be checked after the fake host settles it.
template <class T>
ui::Task keep(ui::Async<shell::Call<T>> call, std::optional<shell::Call<T>>& out) {
    out.emplace(co_await std::move(call));
}

// Sets done only once quit's awaited call completes.
ui::Task run_quit(bool& done) {
    co_await shell::quit();
    done = true;
}

// The arguments keep "companion" as their first key. A call without arguments still sends an empty
// object.
TEST_F(Calls, ArgumentObjectsAreBuiltFreshWithTheirKeysInOrder) {
    std::optional<shell::Call<shell::Report>> report;
    std::optional<shell::Call<shell::Nothing>> opened;
    std::optional<shell::Call<shell::SelfDecision>> self;
    keep(shell::ask("companion", shell::LaunchAsk{true}), report);
    keep(shell::open_link("orlune", shell::Link::Discord), opened);
    keep(shell::self_check(), self);
    ui::executor().run();
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].name, "launch");
    EXPECT_EQ(host.calls[0].args,
              Value(Object{{"companion", "companion"}, {"ask", Object{{"watch", true}}}}));
    EXPECT_EQ(host.calls[0].args.as_object().members()[0].key, "companion");
    EXPECT_EQ(host.calls[1].name, "open_link");
    EXPECT_EQ(host.calls[1].args, Value(Object{{"companion", "orlune"}, {"link", "discord"}}));
    EXPECT_EQ(host.calls[2].name, "self_check");
    EXPECT_EQ(host.calls[2].args, Value(Object{})); // never null or undefined
}

// Three checks settled in reverse order. Each settle runs the executor, so the matching keep
// resumes at once.
TEST_F(Calls, AnUnreadableAnswerBecomesATextRefusalAndRefusalsArriveAsSent) {
    std::optional<shell::Call<shell::Decision>> unreadable, refused, read;
    keep(shell::check_app("a"), unreadable);
    keep(shell::check_app("b"), refused);
    keep(shell::check_app("c"), read);
    ui::executor().run();
    // Answered out of order.
    host.settle_at(2, true, Object{{"state", "install"}, {"version", "3"}});
    host.settle_at(1, false, Object{{"Check", "unknown companion"}});
    host.settle_at(0, true, Object{{"state", "launch"}, {"version", "1"}});
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(std::get<shell::Install>(**read).version, "3");
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(), Value(Object{{"Check", "unknown companion"}}));
    ASSERT_TRUE(unreadable && !*unreadable);
    EXPECT_TRUE(unreadable->error().is_text());
    // An unreadable answer arrives as a text refusal, so refusal_text on it gives the
    // unrecognisable sentence.
    EXPECT_EQ(shell::refusal_text(unreadable->error()), shell::unrecognisable_refusal);
}

// quit finishes whatever close_window returns, answered or refused, in any shape. Each round sends
// close_window with an empty object.
TEST_F(Calls, QuitEndsWhateverCloseWindowGives) {
    const std::vector<std::pair<bool, Value>> replies = {{true, Null{}},
                                                         {true, Undefined{}},
                                                         {true, "odd"},
                                                         {false, "denied"},
                                                         {false, Object{{"Chrome", "x"}}}};
    for (const auto& [answered, value] : replies) {
        bool done = false;
        run_quit(done);
        ui::executor().run();
        int i = host.pending("close_window");
        ASSERT_GE(i, 0);
        EXPECT_EQ(host.calls[static_cast<std::size_t>(i)].args, Value(Object{}));
        host.settle_at(static_cast<std::size_t>(i), answered, value);
        EXPECT_TRUE(done);
    }
}

} // namespace
