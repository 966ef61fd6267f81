#include "platform/shell/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrix::shell {
namespace {

TEST(StopSignalTest, AStopRunsEachActionStillWatchedOnce) {
    auto signal = std::make_shared<StopSignal>();
    int first = 0, dropped = 0, late = 0;
    auto kept = StopSignal::watch(signal, [&] { ++first; });
    {
        auto gone = StopSignal::watch(signal, [&] { ++dropped; });
    }
    EXPECT_FALSE(signal->requested());
    signal->request();
    signal->request();
    EXPECT_TRUE(signal->requested());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(dropped, 0) << "an action whose watch was dropped ran";
    // Work that starts watching after the stop stops at once.
    auto after = StopSignal::watch(signal, [&] { ++late; });
    EXPECT_EQ(late, 1);
    // A call that cannot be stopped has no signal.
    auto none = StopSignal::watch(nullptr, [&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(StopSignalTest, DroppingAWatchWaitsForItsActionUnderWay) {
    // The action uses what the watch's owner holds: the owner may not let go of it while the
    // action runs on the stopping thread.
    auto signal = std::make_shared<StopSignal>();
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    auto owned = std::make_unique<int>(7);
    auto watch = std::make_unique<StopSignal::Watch>(StopSignal::watch(signal, [&] {
        running = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(*owned, 7);
        finished = true;
    }));
    std::thread stopper([&] { signal->request(); });
    while (!running) {
        std::this_thread::yield();
    }
    watch.reset();
    EXPECT_TRUE(finished) << "the watch was dropped while its action still ran";
    owned.reset();
    stopper.join();
}

} // namespace
} // namespace kestrix::shell
