/*
 * Tests four parts of page handling. same_document tells whether a target differs from the loaded
 * address only by a fragment. NavigationRule gives each navigation and each answering document a
 * verdict (Load, Stay, Again or Foreign), so the start page loads only once. PendingCalls keeps
 * calls awaiting an answer and settles each one once. PageRevival picks the step to take when the
 * page dies. Each test drives one type through a sequence of calls and compares the returned
 * verdicts, steps or answers.
 */
#include "platform/shell/page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix::shell {
namespace {

using Step = PageRevival::Step;
using namespace std::chrono_literals;

TEST(SameDocumentTest, OnlyAFragmentOfTheLoadedAddressStaysInThePage) {
    struct Case {
        std::string from, to;
        bool same;
    };
    // A target is the same document only when it matches the loaded address up to a "#" that it
    // adds or changes, even to an empty fragment. These all count as a new document: an identical
    // address, dropping the fragment, adding a query, another path, and an empty loaded address.
    const std::vector<Case> cases = {
        {"app://localhost/index.html", "app://localhost/index.html#x", true},
        {"app://localhost/index.html#x", "app://localhost/index.html#y", true},
        {"app://localhost/index.html#x", "app://localhost/index.html#", true},
        {"app://localhost/index.html", "app://localhost/index.html", false},
        {"app://localhost/index.html#x", "app://localhost/index.html", false},
        {"app://localhost/index.html", "app://localhost/index.html?q#x", false},
        {"app://localhost/index.html", "app://localhost/fonts/#x", false},
        {"app://localhost/index.html", "app://localhost/index.htm#x", false},
        {"", "app://localhost/index.html#x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_document(c.from, c.to), c.same) << c.from << " -> " << c.to;
    }
}

using Verdict = NavigationRule::Verdict;

TEST(NavigationRuleTest, OnlyTheStartPageLoadsAndOnlyOnce) {
    // The navigation holds views: the addresses live here.
    const std::string page = "app://localhost/index.html";
    const std::string fragment = page + "#x";
    // The first navigation: nothing is loaded yet, and the target is the start page itself.
    const Navigation start{.own_page = true, .plain = true, .loaded = "", .target = page};
    struct Case {
        std::string what;
        Navigation navigation;
        Verdict verdict;
    };
    // Each case follows the start page's load.
    const std::vector<Case> cases = {
        {"a fragment by link or script",
         {.own_page = true, .plain = true, .loaded = page, .target = fragment},
         Verdict::Stay},
        {"a fragment by reload or history",
         {.own_page = true, .plain = false, .loaded = page, .target = fragment},
         Verdict::Again},
        {"the same address again",
         {.own_page = true, .plain = true, .loaded = page, .target = page},
         Verdict::Again},
        {"another page of its own",
         {.own_page = true, .plain = true, .loaded = page, .target = "app://localhost/fonts/#x"},
         Verdict::Again},
        {"a foreign address",
         {.own_page = false, .plain = true, .loaded = page, .target = "https://example.com/"},
         Verdict::Foreign},
        {"a new window of its own",
         {.new_window = true, .own_page = true, .plain = true, .loaded = page, .target = fragment},
         Verdict::Foreign},
    };
    // After the start page loads, only a plain fragment move is Stay. A reload or history move, or
    // any full load of an own page, is Again. A foreign target or a new window is Foreign.
    for (const auto& c : cases) {
        NavigationRule rule;
        ASSERT_EQ(rule.decide(start), Verdict::Load);
        EXPECT_EQ(rule.decide(c.navigation), c.verdict) << c.what;
    }

    // Nothing foreign loads first either, and the shell's own load after a death goes through
    // once.
    NavigationRule rule;
    // A foreign target before anything has loaded is refused, and it does not use up the single
    // allowed load.
    EXPECT_EQ(
        rule.decide(
            {.own_page = false, .plain = true, .loaded = "", .target = "https://example.com/"}),
        Verdict::Foreign);
    EXPECT_EQ(rule.decide(start), Verdict::Load);
    EXPECT_EQ(rule.decide(start), Verdict::Again);
    // allow_next_load lets one more Load through, here for a non-plain navigation to the page.
    // Afterwards the start page is Again once more.
    rule.allow_next_load();
    EXPECT_EQ(rule.decide({.own_page = true, .plain = false, .loaded = page, .target = page}),
              Verdict::Load);
    EXPECT_EQ(rule.decide(start), Verdict::Again);
}

TEST(NavigationRuleTest, OnlyTheViewsOwnFrameHoldsThePage) {
    const std::string page = "app://localhost/index.html";
    const std::string fragment = page + "#f";
    struct Case {
        std::string what;
        bool main_frame; // where the document answers
        Verdict verdict;
    };
    // A frame inside the page asked for a fragment of it: the navigation looks like a move
    // within the page until its document answers, in that frame.
    const std::vector<Case> cases = {
        {"a fragment of the page in a frame inside it", false, Verdict::Again},
        {"a fragment of the page in the view", true, Verdict::Load},
    };
    for (const auto& c : cases) {
        NavigationRule rule;
        ASSERT_EQ(rule.decide({.own_page = true, .plain = true, .loaded = "", .target = page}),
                  Verdict::Load);
        // After the start page's Load, its document answering in the view's own frame is also
        // Load.
        EXPECT_EQ(rule.document(true), Verdict::Load) << "the start page's own document";
        EXPECT_EQ(
            rule.decide({.own_page = true, .plain = true, .loaded = page, .target = fragment}),
            Verdict::Stay)
            << c.what;
        // The fragment move was Stay. Its document then answers as Again in a child frame and as
        // Load in the view's own frame.
        EXPECT_EQ(rule.document(c.main_frame), c.verdict) << c.what;
    }
    // Nothing of the launcher's loads into a frame first either.
    NavigationRule rule;
    // A document answering in a child frame before any load is Again.
    EXPECT_EQ(rule.document(false), Verdict::Again);
}

// Stands in for the reply handle PendingCalls stores for each call; only its id is used, to tell
// calls apart in the answers.
struct FakeReply {
    int id;
};
// Records each hand-over to the reply callback, so both the order and the content can be compared
// at the end.
struct Answer {
    int id;
    bool ok;
    std::string text;
    bool operator==(const Answer&) const = default;
};

TEST(PendingCallsTest, EachCallIsSettledOnceAndForgotten) {
    std::vector<Answer> answers;
    int told = 0;
    {
        PendingCalls<FakeReply> calls([&](FakeReply r, bool ok, const std::string& text) {
            answers.push_back({r.id, ok, text});
        });
        // add returns a serial, and that serial later names the call to settle.
        const auto a = calls.add({1});
        const auto b = calls.add({2});
        const auto c = calls.add({3});
        EXPECT_EQ(calls.size(), 3u);
        // when_settled's action runs once the table becomes empty, not at every settle.
        calls.when_settled([&] { ++told; });

        EXPECT_TRUE(calls.settle(b, true, "\"two\""));
        EXPECT_FALSE(calls.settle(b, false, "\"late\"")); // a second answer goes nowhere
        EXPECT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls.settle(a, false, "\"no\""));
        EXPECT_EQ(told, 0) << "told while a call still waits";
        EXPECT_TRUE(calls.settle(c, true, "3"));
        // Only the settle that empties the table runs the when_settled action.
        EXPECT_EQ(told, 1);
        EXPECT_EQ(calls.size(), 0u);
        // A settled serial is forgotten, so settling it again returns false and nothing reaches
        // the callback.
        EXPECT_FALSE(calls.settle(c, true, "3"));

        // A page loaded again: whatever waits is refused once, and the last tells.
        calls.add({4});
        calls.add({5});
        calls.when_settled([&] { ++told; });
        // reject_all hands each waiting call to the callback with ok false and the given text,
        // then runs the when_settled action once.
        calls.reject_all("\"the page was loaded again\"");
        EXPECT_EQ(told, 2);
        EXPECT_EQ(calls.size(), 0u);
        // On an empty table reject_all does nothing: told stays 2 and no answer is added.
        calls.reject_all("\"again\"");

        // A page that goes away refuses what still waits, and tells nobody.
        calls.add({6});
        calls.when_settled([&] { ++told; });
    }
    // Destroying the table passed call 6 to the callback with ok false and "\"the page went
    // away\"", but it did not run the last when_settled action, so told stays 2.
    EXPECT_EQ(told, 2);
    const std::vector<Answer> expected = {
        {2, true, "\"two\""},
        {1, false, "\"no\""},
        {3, true, "3"},
        {4, false, "\"the page was loaded again\""},
        {5, false, "\"the page was loaded again\""},
        {6, false, "\"the page went away\""},
    };
    EXPECT_EQ(answers, expected);
}

TEST(PendingCallsTest, AnAnswerGivenWhileSettlingFindsTheTableWhole) {
    // The web view may answer another call from inside the hand-over of one.
    std::vector<int> order;
    PendingCalls<FakeReply>* table = nullptr;
    PendingCalls<FakeReply>::Serial second = 0;
    PendingCalls<FakeReply> calls([&](FakeReply r, bool, const std::string&) {
        order.push_back(r.id);
        if (r.id == 1) {
            // Settles another call from inside the callback for the first. The table must already
            // be consistent at that point, so the inner settle succeeds.
            EXPECT_TRUE(table->settle(second, true, "null"));
        }
    });
    table = &calls;
    int told = 0;
    const auto first = calls.add({1});
    second = calls.add({2});
    calls.when_settled([&] { ++told; });
    EXPECT_TRUE(calls.settle(first, true, "null"));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The when_settled action runs once, even though the inner settle emptied the table while the
    // outer hand-over was still under way.
    EXPECT_EQ(told, 1);
}

// A zero base time; each test gives deaths as offsets from it.
const PageRevival::Clock::time_point T0{};

TEST(PageRevivalTest, ADeathWithNothingRunningLoadsThePageAgain) {
    PageRevival r;
    // The second argument of died tells whether calls are still running, and the third whether the
    // window is shown, as the tests below bear out. With no calls running and the window shown, a
    // death asks for a Load at once.
    EXPECT_EQ(r.died(T0, false, true), Step::Load);
    EXPECT_TRUE(r.loading());
    // load_ended(true) ends the shell's own load, and loading() clears.
    EXPECT_EQ(r.load_ended(true), Step::None);
    EXPECT_FALSE(r.loading());
    // A load that is not the shell's own is none of its business.
    EXPECT_EQ(r.load_ended(false), Step::None);
}

TEST(PageRevivalTest, CallsStillRunningEndBeforeThePageLoadsAgain) {
    PageRevival shown;
    // With calls still running, the death only waits. calls_ended(true) then asks for the Load,
    // and a further calls_ended gives None because nothing waits any more.
    EXPECT_EQ(shown.died(T0, true, true), Step::None);
    EXPECT_TRUE(shown.waiting());
    EXPECT_EQ(shown.calls_ended(true), Step::Load);
    EXPECT_FALSE(shown.waiting());
    EXPECT_EQ(shown.calls_ended(true), Step::None);

    // A launch hid the window, and its answer went nowhere: nothing will show the window again.
    PageRevival hidden;
    EXPECT_EQ(hidden.died(T0, true, true), Step::None);
    // calls_ended(false) reports Hidden instead of loading, and the revival ends, so a later death
    // gets None.
    EXPECT_EQ(hidden.calls_ended(false), Step::Hidden);
    EXPECT_EQ(hidden.died(T0 + 1s, false, true), Step::None); // ended: nothing more happens

    PageRevival idle_hidden;
    // With no calls running and the window not shown, the death gives Hidden at once.
    EXPECT_EQ(idle_hidden.died(T0, false, false), Step::Hidden);
}

TEST(PageRevivalTest, ThreeDeathsWithinAMinuteEndTheLauncher) {
    struct Case {
        std::vector<PageRevival::Clock::duration> deaths;
        Step last;
    };
    // Three deaths within less than 60 s give TooOften, and at exactly 60 s the page loads again.
    // In 0, 40, 70, 99 s the last three span 59 s. In 0, 61, 122, 183 s no three deaths fit inside
    // a minute.
    const std::vector<Case> cases = {
        {{0s, 10s, 59s}, Step::TooOften},
        {{0s, 10s, 60s}, Step::Load},
        {{0s, 40s, 70s, 99s}, Step::TooOften},
        {{0s, 61s, 122s, 183s}, Step::Load},
    };
    for (const auto& c : cases) {
        PageRevival r;
        Step step = Step::None;
        for (auto at : c.deaths) {
            step = r.died(T0 + at, false, true);
            // Each revival load is ended, so the next death meets a loaded page.
            r.load_ended(true);
        }
        EXPECT_EQ(step, c.last)
            << "deaths: " << c.deaths.size() << ", last at "
            << std::chrono::duration_cast<std::chrono::seconds>(c.deaths.back()).count() << " s";
    }
    // Counted while calls still run, and while the start page is loading again.
    PageRevival r;
    EXPECT_EQ(r.died(T0, false, true), Step::Load);
    // This death comes while the revival load is still running and calls are running. It still
    // counts, so the third death at 2 s is TooOften.
    EXPECT_EQ(r.died(T0 + 1s, true, true), Step::None);
    EXPECT_EQ(r.calls_ended(true), Step::Load);
    EXPECT_EQ(r.died(T0 + 2s, false, true), Step::TooOften);
}

TEST(PageRevivalTest, AStartPageThatDoesNotLoadEndsTheLauncher) {
    PageRevival r;
    EXPECT_EQ(r.died(T0, false, true), Step::Load);
    // A revival load that ends without success gives NotBack, and the revival ends, so a later
    // death gets None.
    EXPECT_EQ(r.load_ended(false), Step::NotBack);
    EXPECT_EQ(r.died(T0 + 1s, false, true), Step::None);
}

} // namespace
} // namespace kestrix::shell
