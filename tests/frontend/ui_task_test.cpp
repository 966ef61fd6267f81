// The executor and the tasks it runs.
#include "ui/task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calling this only queues the task; the body runs when the executor turns.
ui::Task record(std::vector<int>& log, int id) {
    log.push_back(id);
    co_return;
}

TEST(Executor, TasksFirstRunOnTheNextTurnInTheOrderStarted) {
    std::vector<int> log;
    record(log, 1);
    record(log, 2);
    record(log, 3);
    EXPECT_TRUE(log.empty());
    // Three calls queue three tasks and none has run yet.
    EXPECT_EQ(ui::executor().queued(), 3u);
    ui::executor().run();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    // Finished tasks are released, so nothing stays live after the run.
    EXPECT_EQ(ui::executor().live(), 0u);
}

// An awaitable that always suspends and keeps the handle, so the test chooses when, or whether,
// the waiting coroutine resumes.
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
    use_twice(gate, out);
    ui::executor().run();
    // The run started the task, which went into twice and stopped at the gate.
    ASSERT_TRUE(gate.waiter);
    gate.waiter.resume();
    EXPECT_EQ(out, 0); // the finished subtask queues its caller
    ui::executor().run();
    EXPECT_EQ(out, 42);
    EXPECT_EQ(ui::executor().live(), 0u);

    Gate never;
    use_twice(never, out);
    ui::executor().run();
    // The caller waiting on a gate that is never opened still counts as live after the run.
    EXPECT_EQ(ui::executor().live(), 1u);
    ui::executor().reset(); // frees the waiting task and its subtask (checked under ASan)
    EXPECT_EQ(ui::executor().live(), 0u);
}

} // namespace
