// The start-up, check, apply, launch and open flows and the two event handlers, against a fake
// host answering in any order.
#include "fake_host.hpp"
#include "lanes/lanes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lanes::Stage;
using ui::Array;
using ui::BigInt;
using ui::Null;
using ui::Object;
using ui::Value;

// The sentence refusal_text gives for any refusal that is not a single known key with a text
// message. Lanes show it whenever a reply cannot be read, as in the Failed{fixed} expectations
// below.
const std::string fixed = "the kestrix refused in an unrecognisable shape";

// Builds one lineup entry with the three text fields read_lineup needs; an entry missing any of
// them makes the whole lineup unreadable.
Value listed(const char* id, const char* name, const char* game) {
    return Object{{"id", id}, {"name", name}, {"game", game}};
}

// Two apps in host order, with picked naming the second. Selection can then be told apart from
// simply taking the first lane.
Value two_lanes() {
    return Object{{"apps", Array{listed("companion", "Skarnet", "BRAKKON"),
                                 listed("orlune", "Orlune", "DUNMERE")}},
                  {"picked", "orlune"}};
}

// A progress event whose "payload" carries the app id and the byte counts. got and total are
// Values, so callers can pass doubles, text or BigInt to probe the reader. The top-level "event"
// key is carried along; status events below work without it.
Value progress(const char* app, Value got, Value total) {
    return Object{
        {"event", "launcher-progress"},
        {"payload", Object{{"app", app}, {"got", std::move(got)}, {"total", std::move(total)}}}};
}

// A status event with only a payload. The step object picks the phase, and the handler reads the
// app id from inside the payload.
Value status(const char* app, Value step) {
    return Object{{"payload", Object{{"app", app}, {"step", std::move(step)}}}};
}

// Each test gets one FakeHost, which installs itself as the host when constructed, and one set of
// page signals. Loops that need a clean slate per case build their own FakeHost and Signals inside
// the loop.
class Flows : public ::testing::Test {
protected:
    // Runs the start-up flow up to the lineup's answer.
    void start_with(const Value& lineup) {
        // Subscribing before start registers the lane handlers through listen. host.emit only
        // reaches handlers registered that way, so tests that call start alone get no event
        // handling.
        lanes::subscribe(s.lane_list);
        lanes::start(s);
        // start only queues work; running the executor lets the first invoke reach the host, so
        // self_check is pending before it is answered.
        ui::executor().run();
        // Each answer also runs the executor, so the flow moves on to its next invoke. "current"
        // skips the self-update and goes straight to the lineup.
        ASSERT_TRUE(host.answer("self_check", Object{{"state", "current"}}));
        ASSERT_TRUE(host.answer("lineup", lineup));
    }
    // The current stage of lane i; at() throws if the lineup produced fewer lanes.
    Stage stage(std::size_t i) const { return s.lane_list.peek().at(i).stage.peek(); }
    lanes::Own own() const { return s.own_state.peek(); }
    // Invoke names in call order, leaving out the listen registrations that subscribe adds.
    std::vector<std::string> invokes() const {
        std::vector<std::string> out;
        for (const auto& c : host.calls) {
            if (c.kind == "invoke")
                out.push_back(c.name);
        }
        return out;
    }

    // Declared before s, so it is destroyed after s. Its destructor resets the executor and
    // uninstalls itself as the host.
    frontend_testing::FakeHost host;
    lanes::Signals s;
};

// Both "current" and "unasked" lead to Checking, then the lineup. After the lineup the page is
// Done, the picked id is selected and every lane starts in Checking.
TEST_F(Flows, StartUpWhenCurrentListsTheLanesSelectsPickedAndChecksEachInOrder) {
    for (const char* state : {"current", "unasked"}) {
        SCOPED_TRACE(state);
        // Constructing this host makes it the installed one, so the flow below talks to it rather
        // than to the fixture's host.
        frontend_testing::FakeHost fresh;
        lanes::Signals page;
        lanes::start(page);
        ui::executor().run();
        ASSERT_TRUE(fresh.answer("self_check", Object{{"state", state}}));
        EXPECT_EQ(page.own_state.peek(), lanes::Own{lanes::own::Checking{}});
        ASSERT_TRUE(fresh.answer("lineup", two_lanes()));
        EXPECT_EQ(page.own_state.peek(), lanes::Own{lanes::own::Done{}});
        EXPECT_EQ(page.selected_id.peek(), "orlune");
        const auto& list = page.lane_list.peek();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].id, "companion");
        EXPECT_EQ(list[0].name, "Skarnet");
        EXPECT_EQ(list[0].game, "BRAKKON");
        EXPECT_EQ(list[1].stage.peek(), Stage{lanes::Checking{}});
        // Each lane has its own stage cell, so a check answer for one lane cannot move another.
        EXPECT_FALSE(list[0].stage.same(list[1].stage));
        ASSERT_EQ(fresh.count("check_app"), 2u);
        // No subscribe runs in this loop, so no listens are logged. Calls 0 and 1 are self_check
        // and lineup, and the check_app invokes sit at 2 and 3 in lineup order.
        EXPECT_EQ(fresh.calls[2].args, Value(Object{{"companion", "companion"}}));
        EXPECT_EQ(fresh.calls[3].args, Value(Object{{"companion", "orlune"}}));
    }
}

// A "behind" self-check starts the self-update at once, with text naming the "to" version and 0
// percent. A readable "ready" then ends at 100 with the hand-over text, and the lineup is never
// asked for.
TEST_F(Flows, StartUpBehindAndReadyEndsWithTheHandOverText) {
    lanes::start(s);
    ui::executor().run();
    ASSERT_TRUE(
        host.answer("self_check", Object{{"state", "behind"}, {"from", "0.3.6"}, {"to", "0.4.0"}}));
    EXPECT_EQ(own(), lanes::Own{(lanes::own::Applying{"> updating the launcher to 0.4.0", 0})});
    ASSERT_EQ(host.calls.back().name, "apply_self_update");
    EXPECT_EQ(host.calls.back().args, Value(Object{}));
    ASSERT_TRUE(
        host.answer("apply_self_update", Object{{"outcome", "ready"}, {"version", "0.4.0"}}));
    EXPECT_EQ(own(), lanes::Own{(lanes::own::Applying{
                         "> the launcher 0.4.0 is installing, this window closes itself", 100})});
    EXPECT_EQ(invokes(), (std::vector<std::string>{"self_check", "apply_self_update"}));
    EXPECT_TRUE(s.lane_list.peek().empty());
}

// Whether apply_self_update is refused or answered in a shape read_landed rejects, the "updating"
// text stays at 0 until the lineup answers. The page then finishes as Done.
TEST_F(Flows, StartUpBehindButRefusedKeepsTheTextUntilTheLineupAnswers) {
    for (Value refusal : {Value(Object{{"Apply", "no"}}), Value(Object{{"outcome", "ready"}})}) {
        frontend_testing::FakeHost fresh;
        lanes::Signals page;
        lanes::start(page);
        ui::executor().run();
        ASSERT_TRUE(
            fresh.answer("self_check", Object{{"state", "behind"}, {"from", "1"}, {"to", "2"}}));
        // Only the refusal case carries an "Apply" key. The other case is a "ready" answer without
        // a version, which read_landed cannot read.
        if (refusal.find("Apply"))
            ASSERT_TRUE(fresh.refuse("apply_self_update", refusal));
        else
            ASSERT_TRUE(fresh.answer("apply_self_update", refusal)); // unreadable: no version
        EXPECT_EQ(page.own_state.peek(),
                  lanes::Own{(lanes::own::Applying{"> updating the launcher to 2", 0})});
        ASSERT_EQ(fresh.calls.back().name, "lineup");
        ASSERT_TRUE(fresh.answer("lineup", two_lanes()));
        EXPECT_EQ(page.own_state.peek(), lanes::Own{lanes::own::Done{}});
    }
}

// A refused self_check, or a "behind" answer without from and to (unreadable), is skipped rather
// than failing the page. The flow goes on to the lineup.
TEST_F(Flows, SelfCheckRefusedOrUnreadableGoesOnToTheLineup) {
    for (bool answered : {false, true}) {
        frontend_testing::FakeHost fresh;
        lanes::Signals page;
        lanes::start(page);
        ui::executor().run();
        // Index 0 is the self_check invoke, since no listens were registered on this fresh host.
        fresh.settle_at(0, answered, Object{{"state", "behind"}}); // refused, or unreadable
        EXPECT_EQ(page.own_state.peek(), lanes::Own{lanes::own::Checking{}});
        // With no apps, a picked id that no lane has still ends in Done.
        ASSERT_TRUE(fresh.answer("lineup", Object{{"apps", Array{}}, {"picked", "gone"}}));
        EXPECT_EQ(page.own_state.peek(), lanes::Own{lanes::own::Done{}});
    }
}

// A readable lineup refusal shows its own message. A text refusal, or an answer without "picked",
// shows the fixed sentence. In every case no lane is made and no check is sent.
TEST_F(Flows, LineupRefusedOrUnreadableFailsTheLauncherPageWithNoLanes) {
    struct Case {
        bool answered;
        Value value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {false, Object{{"Check", "the catalog could not be read"}},
         "the catalog could not be read"},
        {false, "permission denied", fixed},
        {true, Object{{"apps", Array{listed("a", "A", "G")}}}, fixed}, // no picked
    };
    for (const Case& c : cases) {
        frontend_testing::FakeHost fresh;
        lanes::Signals page;
        lanes::start(page);
        ui::executor().run();
        ASSERT_TRUE(fresh.answer("self_check", Object{{"state", "current"}}));
        // Index 1 is the lineup invoke, the call right after self_check on a host with no listens.
        fresh.settle_at(1, c.answered, c.value);
        EXPECT_EQ(page.own_state.peek(), lanes::Own{lanes::own::Failed{c.text}});
        EXPECT_TRUE(page.lane_list.peek().empty());
        EXPECT_EQ(fresh.count("check_app"), 0u);
    }
}

// An empty app list finishes at once without check_app calls. selected_id takes "picked" as given,
// even though no lane has that id.
TEST_F(Flows, EmptyAppsIsDoneWithoutChecksAndPickedIsKeptEvenWhenNoLaneHasIt) {
    start_with(Object{{"apps", Array{}}, {"picked", "nobody"}});
    EXPECT_EQ(own(), lanes::Own{lanes::own::Done{}});
    EXPECT_TRUE(s.lane_list.peek().empty());
    EXPECT_EQ(s.selected_id.peek(), "nobody");
    EXPECT_EQ(host.count("check_app"), 0u);
}

// Five lanes whose checks are answered last to first. pending counts only unsettled invokes, so
// nth 4, 3, 2, 1, 0 settle lanes e, d, c, b, a in turn.
TEST_F(Flows, CheckOutcomesAnsweredInAnyOrder) {
    start_with(
        Object{{"apps", Array{listed("a", "A", "G"), listed("b", "B", "G"), listed("c", "C", "G"),
                              listed("d", "D", "G"), listed("e", "E", "G")}},
               {"picked", "a"}});
    host.settle_at(host.pending("check_app", 4), false, Object{{"Check", "no network"}});
    host.settle_at(host.pending("check_app", 3), true,
                   Object{{"state", "launch"}, {"version", "1"}});
    host.settle_at(host.pending("check_app", 2), true,
                   Object{{"state", "update"}, {"from", "1"}, {"to", "2"}});
    host.settle_at(host.pending("check_app", 1), true,
                   Object{{"state", "install"}, {"version", "3.0"}});
    host.settle_at(host.pending("check_app", 0), true,
                   Object{{"state", "launch"}, {"version", "1.2"}, {"offline", true}});
    // Lane a's launch answer with offline true gives a Ready lane with its last flag set. Lane b's
    // install answer gives Ready with its second flag set.
    EXPECT_EQ(stage(0), Stage{(lanes::Ready{"1.2", false, false, true})});
    EXPECT_EQ(stage(1), Stage{(lanes::Ready{"3.0", true, false, false})});
    // An "update" answer goes straight to applying: "> preparing" at 0 with the updating flag
    // true, and one apply_update for lane c.
    EXPECT_EQ(stage(2),
              Stage{(lanes::Applying{"> preparing", 0, true})}); // applied without a click
    // read_decision requires "offline" for launch, so this answer is unreadable and shows the
    // fixed sentence.
    EXPECT_EQ(stage(3), Stage{lanes::Failed{fixed}});            // no offline: unreadable
    EXPECT_EQ(stage(4), Stage{lanes::Failed{"no network"}});
    ASSERT_EQ(host.count("apply_update"), 1u);
    EXPECT_EQ(host.calls.back().args, Value(Object{{"companion", "c"}}));
}

// After an applied update becomes ready, the lane's watch flag is true. Passing it to launch sends
// ask.watch true, which asks the host to watch the first run.
TEST_F(Flows, AnUpdateIsAppliedAndTheFirstLaunchAsksForTheHold) {
    start_with(Object{{"apps", Array{listed("a", "A", "G")}}, {"picked", "a"}});
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "update"}, {"from", "1"}, {"to", "2"}}));
    ASSERT_TRUE(host.answer("apply_update", Object{{"outcome", "ready"}, {"version", "2"}}));
    ASSERT_EQ(stage(0), Stage{(lanes::Ready{"2", false, true, false})});
    lanes::Lane lane = s.lane_list.peek()[0];
    bool watch = std::get<lanes::Ready>(stage(0)).watch;
    // The lane is set to Busy here by hand before launch is called, so the outcomes below start
    // from Busy.
    lane.stage.set(lanes::Busy{"> launching"});
    lanes::launch(lane, watch);
    ui::executor().run();
    ASSERT_EQ(host.calls.back().name, "launch");
    EXPECT_EQ(host.calls.back().args,
              Value(Object{{"companion", "a"}, {"ask", Object{{"watch", true}}}}));
}

// apply sets "> preparing" synchronously, before the executor runs. A refused apply_update then
// shows the refusal's own message.
TEST_F(Flows, ApplyFromInstallSetsPreparingAtOnceAndFailsOnARefusal) {
    start_with(Object{{"apps", Array{listed("a", "A", "G")}}, {"picked", "a"}});
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "1"}}));
    lanes::apply(s.lane_list.peek()[0], false);
    EXPECT_EQ(stage(0), Stage{(lanes::Applying{"> preparing", 0, false})});
    ui::executor().run();
    ASSERT_TRUE(host.refuse("apply_update", Object{{"Apply", "the download was cut short"}}));
    EXPECT_EQ(stage(0), Stage{lanes::Failed{"the download was cut short"}});
}

// One lane launched four times, one reply shape each time: recovered, refused, unreadable and
// running.
TEST_F(Flows, LaunchOutcomes) {
    start_with(Object{{"apps", Array{listed("a", "Skarnet", "G")}}, {"picked", "a"}});
    ASSERT_TRUE(host.answer("check_app",
                            Object{{"state", "launch"}, {"version", "1"}, {"offline", false}}));
    lanes::Lane lane = s.lane_list.peek()[0];
    auto launch_with = [&](bool answered, const Value& reply) {
        lane.stage.set(lanes::Busy{"> launching"});
        lanes::launch(lane, false);
        ui::executor().run();
        EXPECT_EQ(host.calls.back().args,
                  Value(Object{{"companion", "a"}, {"ask", Object{{"watch", false}}}}));
        // Each earlier launch was settled, so pending finds exactly the one just sent.
        host.settle_at(static_cast<std::size_t>(host.pending("launch")), answered, reply);
    };

    // "recovered" becomes Restored, with text built from the lane's name and the version in the
    // report.
    launch_with(true, Object{{"outcome", "recovered"}, {"version", "1.1"}});
    EXPECT_EQ(
        stage(0),
        Stage{lanes::Restored{
            "the new version failed its first run; Skarnet 1.1 was restored and is running"}});

    launch_with(false, Object{{"Launch", "the companion did not start"}});
    EXPECT_EQ(stage(0), Stage{lanes::Failed{"the companion did not start"}});

    // A "running" report without a version fails read_report, so the lane shows the fixed
    // sentence.
    launch_with(true, Object{{"outcome", "running"}});
    EXPECT_EQ(stage(0), Stage{lanes::Failed{fixed}});

    EXPECT_EQ(host.count("close_window"), 0u);
    // Only a readable running report asks the host to close the window, and the lane stays Busy.
    launch_with(true, Object{{"outcome", "running"}, {"version", "1"}});
    EXPECT_EQ(stage(0), Stage{lanes::Busy{"> launching"}});
    ASSERT_EQ(host.calls.back().name, "close_window");
    EXPECT_EQ(host.calls.back().args, Value(Object{}));
    std::size_t before = host.calls.size();
    // A refused close_window is ignored: the stage stays the same and no further call is made.
    ASSERT_TRUE(host.refuse("close_window", "the window is gone"));
    EXPECT_EQ(stage(0), Stage{lanes::Busy{"> launching"}});
    EXPECT_EQ(host.calls.size(), before);
}

// open sends the link as lower-case text under "link". Neither a refusal nor an odd answer touches
// the lane's stage.
TEST_F(Flows, OpenSendsTheLinkAndDropsWhateverComesBack) {
    start_with(Object{{"apps", Array{listed("a", "A", "G")}}, {"picked", "a"}});
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "1"}}));
    lanes::open("a", shell::Link::Site);
    lanes::open("a", shell::Link::Discord);
    ui::executor().run();
    EXPECT_EQ(host.calls[host.calls.size() - 2].args,
              Value(Object{{"companion", "a"}, {"link", "site"}}));
    EXPECT_EQ(host.calls.back().args, Value(Object{{"companion", "a"}, {"link", "discord"}}));
    ASSERT_TRUE(host.refuse("open_link", Object{{"Open", "no handler"}}));
    ASSERT_TRUE(host.answer("open_link", "unexpected"));
    EXPECT_EQ(stage(0), Stage{(lanes::Ready{"1", true, false, false})});
}

// 1 of 3 gives 33, rounded down. A total of 0 gives 100 unless got is 0 too. got above total is
// capped at 100. Past edge the result is nullopt.
TEST(Percent, TheRule) {
    struct Case {
        std::uint64_t got, total;
        std::optional<std::uint32_t> pct;
    };
    // The largest got for which got times 100 still fits in 64 bits. edge of UINT64_MAX gives 0,
    // because that fraction is below one percent.
    const std::uint64_t edge = UINT64_MAX / 100;
    const std::vector<Case> cases = {
        {0, 0, 0},
        {1, 0, 100},
        {5, 0, 100},
        {512, 1024, 50},
        {1, 3, 33},
        {2000, 1000, 100},
        {0, 1000, 0},
        {edge, edge, 100},
        {edge + 1, edge + 1, std::nullopt},
        {UINT64_MAX, UINT64_MAX, std::nullopt},
        {edge, UINT64_MAX, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lanes::percent(c.got, c.total), c.pct) << c.got << " of " << c.total;
}

// While a lane is applying a first install, progress text names the lane. Any other lane, even one
// that is Ready, is moved to Applying with "the update" wording and its updating flag set.
TEST_F(Flows, ProgressWordingFollowsTheStageAndLateEventsStillChangeIt) {
    start_with(two_lanes());
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "1"}}));
    ASSERT_TRUE(host.answer("check_app",
                            Object{{"state", "launch"}, {"version", "2"}, {"offline", false}}));
    lanes::apply(s.lane_list.peek()[0], false);
    ui::executor().run();

    host.emit("launcher-progress", progress("companion", 512, 1024));
    EXPECT_EQ(stage(0), Stage{(lanes::Applying{"> downloading Skarnet, 50%", 50, false})});
    // A BigInt count reads the same as the plain number 512.
    host.emit("launcher-progress", progress("orlune", BigInt{"512"}, 1024)); // a Ready lane
    EXPECT_EQ(stage(1), Stage{(lanes::Applying{"> downloading the update, 50%", 50, true})});
    // 0 of 0 shows 0%, matching percent(0, 0).
    host.emit("launcher-progress", progress("orlune", 0, 0));
    EXPECT_EQ(stage(1), Stage{(lanes::Applying{"> downloading the update, 0%", 0, true})});

    ASSERT_TRUE(host.answer("apply_update", Object{{"outcome", "ready"}, {"version", "1"}}));
    EXPECT_EQ(stage(0), Stage{(lanes::Ready{"1", false, true, false})});
    // A progress event after the apply answered still changes the now-Ready lane: 1024 of 1024
    // shows 100% with "the update" wording.
    host.emit("launcher-progress", progress("companion", 1024, 1024)); // late
    EXPECT_EQ(stage(0), Stage{(lanes::Applying{"> downloading the update, 100%", 100, true})});
}

// Every event here is dropped and the stage stays as it was. The reasons are a fraction, a
// negative number, text, a count past 64 bits, a UINT64_MAX percent whose multiplication
// overflows, an unknown app, a missing payload or field, and a value that is not an object.
TEST_F(Flows, UnreadableProgressEventsAreDropped) {
    start_with(two_lanes());
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "1"}}));
    const Stage before = stage(0);
    const std::vector<Value> junk = {
        progress("companion", 1.5, 10),
        progress("companion", -1, 10),
        progress("companion", "5", 10),
        progress("companion", BigInt{"18446744073709551616"}, 10),
        progress("companion", BigInt{"18446744073709551615"},
                 BigInt{"18446744073709551615"}), // overflow
        progress("nobody", 1, 2),
        Object{{"event", "launcher-progress"}},
        Object{{"payload", "companion"}},
        Object{{"payload", Object{{"app", "companion"}, {"got", 1}}}},
        "payload",
        Null{},
        Array{progress("companion", 1, 2)},
    };
    for (const Value& event : junk)
        host.emit("launcher-progress", event);
    EXPECT_EQ(stage(0), before);
}

// Verifying and installing set 100 and keep the applying lane's updating flag. Watching and
// rolled_back switch the lane to Busy with text from the step's fields.
TEST_F(Flows, StatusStepsCarryTheUpdatingFlagOfAnApplyingLane) {
    start_with(two_lanes());
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "1"}}));
    ASSERT_TRUE(host.answer("check_app",
                            Object{{"state", "launch"}, {"version", "2"}, {"offline", false}}));
    lanes::apply(s.lane_list.peek()[0], false);
    ui::executor().run();

    host.emit("launcher-status",
              status("companion", Object{{"phase", "verifying"}, {"version", "1"}}));
    EXPECT_EQ(stage(0), Stage{(lanes::Applying{"> verifying 1", 100, false})});
    host.emit("launcher-status",
              status("companion", Object{{"phase", "installing"}, {"version", "1"}}));
    EXPECT_EQ(stage(0), Stage{(lanes::Applying{"> installing 1", 100, false})});
    host.emit("launcher-status",
              status("orlune", Object{{"phase", "verifying"}, {"version", "2"}}));
    EXPECT_EQ(stage(1), Stage{(lanes::Applying{"> verifying 2", 100, true})});

    host.emit("launcher-status",
              status("orlune", Object{{"phase", "watching"}, {"version", "2"}, {"hold_secs", 12}}));
    EXPECT_EQ(stage(1), Stage{lanes::Busy{"> watching 2's first run (12s)"}});
    host.emit("launcher-status",
              status("orlune", Object{{"phase", "rolled_back"}, {"from", "2"}, {"to", "1"}}));
    EXPECT_EQ(stage(1), Stage{lanes::Busy{"> 2 failed, restoring 1"}});

    const Stage kept = stage(1);
    // The app id is read only from inside the payload, so this event has no readable app.
    host.emit("launcher-status", Object{{"app", "orlune"}}); // no payload
    host.emit("launcher-status", status("orlune", Object{{"phase", "watching"}, {"version", "2"}}));
    // App ids match case-sensitively, so "Orlune" reaches no lane.
    host.emit("launcher-status",
              status("Orlune", Object{{"phase", "verifying"}, {"version", "2"}}));
    EXPECT_EQ(stage(1), kept);
}

// Two lanes sharing one id are both checked, but events and lane_of find only the first. The id
// lookup is case-sensitive.
TEST_F(Flows, TwoLanesWithOneIdEachCheckButEventsReachOnlyTheFirst) {
    start_with(Object{{"apps", Array{listed("a", "First", "G"), listed("a", "Second", "G")}},
                      {"picked", "a"}});
    ASSERT_EQ(host.count("check_app"), 2u);
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "1"}}));
    ASSERT_TRUE(host.answer("check_app", Object{{"state", "install"}, {"version", "2"}}));
    EXPECT_EQ(stage(1), Stage{(lanes::Ready{"2", true, false, false})});
    host.emit("launcher-progress", progress("a", 1, 4));
    EXPECT_EQ(stage(0), Stage{(lanes::Applying{"> downloading the update, 25%", 25, true})});
    EXPECT_EQ(stage(1), Stage{(lanes::Ready{"2", true, false, false})});
    auto found = lanes::lane_of(s.lane_list, "a");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "First");
    EXPECT_FALSE(lanes::lane_of(s.lane_list, "A"));
}

} // namespace
