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

const PageRevival::Clock::time_point T0{};

TEST(PageRevivalTest, ADeathWithNothingRunningLoadsThePageAgain) {
    PageRevival r;
    EXPECT_EQ(r.died(T0, false, true), Step::Load);
    EXPECT_TRUE(r.loading());
    EXPECT_EQ(r.load_ended(true), Step::None);
    EXPECT_FALSE(r.loading());
    // A load that is not the shell's own is none of its business.
    EXPECT_EQ(r.load_ended(false), Step::None);
}

TEST(PageRevivalTest, CallsStillRunningEndBeforeThePageLoadsAgain) {
    PageRevival shown;
    EXPECT_EQ(shown.died(T0, true, true), Step::None);
    EXPECT_TRUE(shown.waiting());
    EXPECT_EQ(shown.calls_ended(true), Step::Load);
    EXPECT_FALSE(shown.waiting());
    EXPECT_EQ(shown.calls_ended(true), Step::None);

    // A launch hid the window, and its answer went nowhere: nothing will show the window again.
    PageRevival hidden;
    EXPECT_EQ(hidden.died(T0, true, true), Step::None);
    EXPECT_EQ(hidden.calls_ended(false), Step::Hidden);
    EXPECT_EQ(hidden.died(T0 + 1s, false, true), Step::None); // ended: nothing more happens

    PageRevival idle_hidden;
    EXPECT_EQ(idle_hidden.died(T0, false, false), Step::Hidden);
}

TEST(PageRevivalTest, ThreeDeathsWithinAMinuteEndTheLauncher) {
    struct Case {
        std::vector<PageRevival::Clock::duration> deaths;
        Step last;
    };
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
            r.load_ended(true);
        }
        EXPECT_EQ(step, c.last)
            << "deaths: " << c.deaths.size() << ", last at "
            << std::chrono::duration_cast<std::chrono::seconds>(c.deaths.back()).count() << " s";
    }
    // Counted while calls still run, and while the start page is loading again.
    PageRevival r;
    EXPECT_EQ(r.died(T0, false, true), Step::Load);
    EXPECT_EQ(r.died(T0 + 1s, true, true), Step::None);
    EXPECT_EQ(r.calls_ended(true), Step::Load);
    EXPECT_EQ(r.died(T0 + 2s, false, true), Step::TooOften);
}

TEST(PageRevivalTest, AStartPageThatDoesNotLoadEndsTheLauncher) {
    PageRevival r;
    EXPECT_EQ(r.died(T0, false, true), Step::Load);
    EXPECT_EQ(r.load_ended(false), Step::NotBack);
    EXPECT_EQ(r.died(T0 + 1s, false, true), Step::None);
}

} // namespace
} // namespace kestrix::shell
