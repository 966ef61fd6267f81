// The reactive layer, the in-memory document and the executor.
#include "ui/dom.hpp"
#include "ui/memory_dom.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Ui : public ::testing::Test {
protected:
    Ui() { ui::use_document(&dom); }
    // Tasks are dropped before the document is detached, so none queued or parked outlives this
    // test's document or leaks into the next test.
    ~Ui() override {
        ui::executor().reset();
        ui::use_document(nullptr);
    }
    ui::MemoryDom dom;
};

TEST(Reactive, EffectsRerunOnlyWhenACellTheyReadIsSet) {
    ui::Root root;
    ui::Cell<int> a(1), b(10);
    std::vector<std::string> runs;
    // Each effect runs at once when created and then again on any set of a cell it read with get.
    root.run([&] {
        ui::effect([&] { runs.push_back("a" + std::to_string(a.get())); });
        ui::effect([&] { runs.push_back("b" + std::to_string(b.get())); });
        // A read through peek subscribes nothing, so this effect is logged only at creation.
        ui::effect([&] { runs.push_back("peek" + std::to_string(a.peek())); });
    });
    a.set(2);
    b.set(11);
    a.set(2); // the same value again still notifies: cells are replaced whole
    // After the creation runs, a.set(2) reruns the first effect, b.set(11) the second, and setting
    // a to 2 again reruns the first once more.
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
            // The read of b is untracked, so only a decides when this effect reruns.
            ui::untracked([&] { (void)b.get(); });
        });
    });
    b.set(2);
    // Setting b did not rerun the effect; setting a below does.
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
    // outer.set(1) ran clean0 and disposed the nested effect from the first run before the rerun
    // made a new one, which is why inner.set(5) logs only inner1:5.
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
            // Setting derived here queues its dependent effect until this effect has returned.
            derived.set(v * 2);
            log.push_back("source=" + std::to_string(v));
        });
    });
    source.set(3);
    // Creation logs derived=0 and source=0, then derived=0 again because setting derived to 0
    // still notifies; source.set(3) logs source=3 before derived=6.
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
    // Destroying the root at the end of the block ran the cleanup.
    EXPECT_TRUE(cleaned);
    a.set(1);
    // The effect was disposed with its root, so setting a no longer reruns it.
    EXPECT_EQ(runs, 1);
}

TEST_F(Ui, BuildsElementsSvgAndTextNodes) {
    ui::Root root;
    root.run([&] {
        // el builds an ordinary element and svg one flagged as SVG; the text child is kept as a
        // text node.
        ui::Node n = ui::el("div", {{"class", "pill"}},
                            {ui::el("p", {{"class", "ready"}}, {ui::text("<b>host & text</b>")}),
                             ui::svg("svg", {{"viewBox", "0 0 12 12"}}, {ui::svg("line")})});
        dom.append(dom.body(), n);
    });
    ui::Node pill = dom.first(dom.body(), "pill");
    ASSERT_TRUE(pill);
    // The host text is escaped in the markup, so it never became elements.
    EXPECT_EQ(dom.markup(pill),
              "<div class=\"pill\"><p class=\"ready\">&lt;b&gt;host &amp; "
              "text&lt;/b&gt;</p><svg viewBox=\"0 0 12 12\"><line></line></svg></div>");
    auto kids = dom.children(pill);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_FALSE(dom.is_svg(kids[0]));
    // Only the children made with svg carry the flag, and the line nested inside keeps it.
    EXPECT_TRUE(dom.is_svg(kids[1]));
    EXPECT_TRUE(dom.is_svg(dom.children(kids[1])[0]));
    // The host's text stays one text node, never elements.
    auto p_kids = dom.children(kids[0]);
    ASSERT_EQ(p_kids.size(), 1u);
    EXPECT_TRUE(dom.is_text(p_kids[0]));
}

TEST_F(Ui, DynamicRegionReplacesOnlyItsOwnNodesInPlaceAndReleasesThem) {
    ui::Root root;
    ui::Cell<int> count(1);
    ui::Cell<std::string> label("a");
    ui::Node list;
    root.run([&] {
        list = ui::el("ul", {}, {ui::el("li", {{"class", "head"}})});
        // The region rebuilds only the items between the head and the tail whenever count changes.
        ui::dynamic(list, [&] {
            std::vector<ui::Node> items;
            for (int i = 0; i < count.get(); ++i)
                items.push_back(ui::el("li", {{"class", "item"}}, {ui::text(std::to_string(i))}));
            return items;
        });
        ui::append(list,
                   {ui::el("li", {{"class", "tail"}}, {ui::text_of([&] { return label.get(); })})});
        dom.append(dom.body(), list);
    });
    // Nodes at the start: ul, head, one item with its text, tail with its text.
    std::size_t base = dom.live();
    count.set(3);
    EXPECT_EQ(dom.text_content(list), "012a");
    // From one item to three adds two items and two texts, four nodes.
    EXPECT_EQ(dom.live(), base + 4); // two more items, each with its text
    ui::Node tail = dom.first(list, "tail");
    label.set("b"); // only the text changes; the region is not redrawn
    EXPECT_EQ(dom.text_content(list), "012b");
    EXPECT_EQ(dom.first(list, "tail"), tail);
    count.set(0);
    EXPECT_EQ(dom.text_content(list), "b");
    // Clearing three items with their texts releases six nodes, leaving two fewer than at the
    // start.
    EXPECT_EQ(dom.live(), base - 2);
}

TEST_F(Ui, AttributesFollowCellsAndClicksRunUntracked) {
    ui::Root root;
    ui::Cell<std::string> selected("x");
    int redraws = 0;
    ui::Node button;
    root.run([&] {
        ui::dynamic_one(dom.body(), [&] {
            ++redraws;
            button = ui::el("button");
            // The class follows selected in its own effect, so a change rewrites the attribute
            // without rebuilding the button.
            ui::attr_of(button, "class",
                        [&] { return selected.get() == "y" ? "entry entry-picked" : "entry"; });
            // The click flips selected between x and y; reading it here does not subscribe the
            // region.
            ui::on_click(button, [&] { selected.set(selected.get() == "y" ? "x" : "y"); });
            return button;
        });
    });
    EXPECT_EQ(dom.attribute(button, "class"), "entry");
    EXPECT_TRUE(dom.click(button));
    EXPECT_EQ(dom.attribute(button, "class"), "entry entry-picked");
    EXPECT_TRUE(dom.click(button));
    EXPECT_EQ(dom.attribute(button, "class"), "entry");
    // Only the first build ran the region; neither click rebuilt the button.
    EXPECT_EQ(redraws, 1);
}

// The body runs on the executor's next turn, not at the call.
ui::Task record(std::vector<int>& log, int id) {
    log.push_back(id);
    co_return;
}

TEST(Executor, TasksFirstRunOnTheNextTurnInTheOrderStarted) {
    std::vector<int> log;
    record(log, 1);
    record(log, 2);
    record(log, 3);
    // Starting three tasks ran none of them; they wait in the queue in start order.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ui::executor().queued(), 3u);
    ui::executor().run();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    // All three finished and were released.
    EXPECT_EQ(ui::executor().live(), 0u);
}

// Suspends every time and stores the handle, so the test decides when the awaiting coroutine
// resumes.
struct Gate {
    ui::co::coroutine_handle<> waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(ui::co::coroutine_handle<> h) noexcept { waiter = h; }
    void await_resume() noexcept {}
};

ui::Async<int> twice(Gate& gate, int v) {
    co_await gate;
    co_return v * 2;
}

ui::Task use_twice(Gate& gate, int& out) {
    out = co_await twice(gate, 21);
}

TEST(Executor, AwaitedSubtasksResumeTheirCallerAndResetFreesWaitingTasks) {
    Gate gate;
    int out = 0;
    // The caller awaits twice, which stops at the gate until the test resumes it.
    use_twice(gate, out);
    ui::executor().run();
    // The gate holds a handle only if the run reached the co_await inside twice.
    ASSERT_TRUE(gate.waiter);
    gate.waiter.resume();
    EXPECT_EQ(out, 0); // the finished subtask queues its caller
    ui::executor().run();
    EXPECT_EQ(out, 42);
    EXPECT_EQ(ui::executor().live(), 0u);

    Gate never;
    use_twice(never, out);
    ui::executor().run();
    // The caller stays live while its subtask waits on a gate that never opens.
    EXPECT_EQ(ui::executor().live(), 1u);
    ui::executor().reset(); // frees the waiting task and its subtask (checked under ASan)
    EXPECT_EQ(ui::executor().live(), 0u);
}

} // namespace
