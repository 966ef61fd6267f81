// The reactive layer: cells, effects and their roots.
#include "ui/reactive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each effect runs once when created, subscribing to the cells it reads with get, and reruns on
// each later set of one of them.
TEST(Reactive, EffectsRerunOnlyWhenACellTheyReadIsSet) {
    ui::Root root;
    ui::Cell<int> a(1), b(10);
    std::vector<std::string> runs;
    root.run([&] {
        ui::effect([&] { runs.push_back("a" + std::to_string(a.get())); });
        ui::effect([&] { runs.push_back("b" + std::to_string(b.get())); });
        // peek reads without subscribing, so this effect logs only its first run.
        ui::effect([&] { runs.push_back("peek" + std::to_string(a.peek())); });
    });
    a.set(2);
    b.set(11);
    a.set(2); // the same value again still notifies: cells are replaced whole
    // Trace: the three creation runs, then a.set(2) reruns only the first effect, b.set(11) only
    // the second, and the repeated a.set(2) the first again.
    EXPECT_EQ(runs, (std::vector<std::string>{"a1", "b10", "peek1", "a2", "b11", "a2"}));
}

TEST(Reactive, UntrackedReadsInsideAnEffectDoNotSubscribe) {
    ui::Root root;
    ui::Cell<int> a(1), b(1);
    int runs = 0;
    root.run([&] {
        ui::effect([&] {
            ++runs;
            (void)a.get();
            // Only a is tracked here: setting b leaves the count at one, setting a raises it to
            // two.
            ui::untracked([&] { (void)b.get(); });
        });
    });
    b.set(2);
    EXPECT_EQ(runs, 1);
    a.set(2);
    EXPECT_EQ(runs, 2);
}

TEST(Reactive, RerunDisposesNestedEffectsAndCleanupsOfThePreviousRun) {
    ui::Cell<int> outer(0), inner(0);
    std::vector<std::string> log;
    ui::Root root; // last, so that its cleanups run while the log still exists
    root.run([&] {
        ui::effect([&] {
            int o = outer.get();
            ui::on_cleanup([&log, o] { log.push_back("clean" + std::to_string(o)); });
            ui::effect([&log, &inner, o] {
                log.push_back("inner" + std::to_string(o) + ":" + std::to_string(inner.get()));
            });
        });
    });
    outer.set(1);
    inner.set(5); // only the nested effect of the live run reacts
    // Trace: the creation run logs inner0:0; outer.set(1) runs clean0, disposes the old nested
    // effect and logs inner1:0; inner.set(5) then reaches only the new nested effect, so no
    // inner0:5 appears.
    EXPECT_EQ(log, (std::vector<std::string>{"inner0:0", "clean0", "inner1:0", "inner1:5"}));
}

TEST(Reactive, SettingACellFromAnEffectRunsDependentsAfterItAndNotInside) {
    ui::Root root;
    ui::Cell<int> source(0), derived(0);
    std::vector<std::string> log;
    root.run([&] {
        ui::effect([&] { log.push_back("derived=" + std::to_string(derived.get())); });
        ui::effect([&] {
            int v = source.get();
            // The set inside this effect queues derived's effect rather than running it here, so
            // source=3 is logged before derived=6; run inside, the order would swap.
            derived.set(v * 2);
            log.push_back("source=" + std::to_string(v));
        });
    });
    source.set(3);
    // The creation runs log derived=0, source=0 and, from setting derived to 0, derived=0 again,
    // since any set notifies.
    EXPECT_EQ(log, (std::vector<std::string>{"derived=0", "source=0", "derived=0", "source=3",
                                             "derived=6"}));
}

TEST(Reactive, DestroyingTheRootStopsEverything) {
    ui::Cell<int> a(0);
    int runs = 0;
    bool cleaned = false;
    {
        ui::Root root;
        root.run([&] {
            ui::effect([&] {
                (void)a.get();
                ++runs;
                ui::on_cleanup([&] { cleaned = true; });
            });
        });
    }
    // Leaving the block destroyed the root, which ran the cleanup and disposed the effect, so the
    // later set reruns nothing.
    EXPECT_TRUE(cleaned);
    a.set(1);
    EXPECT_EQ(runs, 1);
}

} // namespace
