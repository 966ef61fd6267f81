/*
 * Tests Outbox, which queues page events and tasks from any thread and hands them out in push
 * order when drained. Each push tells the caller whether a drain must be scheduled: the first
 * event waiting asks Soon, the first task asks Now, and a push already covered by a pending wake
 * asks None. drain merges each run of consecutive events into one Script that calls
 * window.__host_emit with an array. Events are numbered by a running id, and tasks stay separate
 * Task items between the scripts.
 */
#include "platform/shell/outbox.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::shell {
namespace {

using Json = nlohmann::json;

TEST(OutboxTest, BurstsBecomeOneScriptAndKeepTheirPlaceAmongTasks) {
    using Wake = Outbox::Wake;
    Outbox box;
    std::vector<int> ran;
    // Events may wait for a frame; work behind them asks for the drain at once.
    EXPECT_EQ(box.push_event("launcher-progress", R"({"app":"companion","got":1,"total":9})"),
              Wake::Soon);
    // A second event while one already waits needs no new wake, because the pending Soon covers
    // it.
    EXPECT_EQ(box.push_event("launcher-progress", R"({"app":"companion","got":2,"total":9})"),
              Wake::None);
    // A task asks Now even though an event already asked Soon, so queued work does not wait for a
    // frame.
    EXPECT_EQ(box.push_task([&] { ran.push_back(1); }), Wake::Now);
    EXPECT_EQ(box.push_event("launcher-status", R"({"app":"companion"})"), Wake::None);
    EXPECT_EQ(box.push_task([] {}), Wake::None);

    auto items = box.drain();
    // The items are two events, the task, one event and the empty task. The task splits the events
    // into two scripts, and ids keep counting across them: 0 and 1, then 2.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(
        std::get<Outbox::Script>(items[0]).text,
        "window.__host_emit&&window.__host_emit(["
        R"({"event":"launcher-progress","id":0,"payload":{"app":"companion","got":1,"total":9}},)"
        R"({"event":"launcher-progress","id":1,"payload":{"app":"companion","got":2,"total":9}}]);)");
    std::get<Outbox::Task>(items[1])();
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(std::get<Outbox::Script>(items[2]).text,
              "window.__host_emit&&window.__host_emit(["
              R"({"event":"launcher-status","id":2,"payload":{"app":"companion"}}]);)");

    // A drain takes everything, so a second drain is empty and the box reports idle.
    EXPECT_TRUE(box.drain().empty());
    EXPECT_TRUE(box.idle());
    // Drained: the next pushes schedule again.
    EXPECT_EQ(box.push_task([] {}), Wake::Now);
    EXPECT_EQ(box.push_event("e", "{}"), Wake::None); // the drain at once takes it along
    box.drain();
    // After a drain, a lone event asks Soon again.
    EXPECT_EQ(box.push_event("e", "{}"), Wake::Soon);
    EXPECT_FALSE(box.idle()); // an event still waiting
}

TEST(OutboxTest, EventsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
    Outbox box;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&box, t] {
            for (int i = 0; i < 200; ++i) {
                box.push_event("e", Json({{"t", t}, {"i", i}}).dump());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto items = box.drain();
    // All 800 events come in with no task between them, so they merge into a single Script.
    ASSERT_EQ(items.size(), 1u);
    std::string text = std::get<Outbox::Script>(items[0]).text;
    const std::string prefix = "window.__host_emit&&window.__host_emit(";
    // Strips the prefix and the trailing ");" (two characters), leaving only the JSON array to
    // parse.
    Json batch = Json::parse(text.substr(prefix.size(), text.size() - prefix.size() - 2));
    ASSERT_EQ(batch.size(), 800u);
    std::vector<int> next(4, 0);
    for (std::size_t n = 0; n < batch.size(); ++n) {
        // Ids run 0 to 799 in array order. Each thread's i values come in increasing order even
        // though the threads interleave, so no event is split or reordered within its thread.
        EXPECT_EQ(batch[n]["id"], n);
        int t = batch[n]["payload"]["t"];
        EXPECT_EQ(batch[n]["payload"]["i"], next[t]++);
    }
}

} // namespace
} // namespace kestrix::shell
