/*
 * Tests spawning a program placed by the fixture, which records the arguments, environment and
 * descriptors it saw so the test can read them back. Exit codes are taken with a single look once
 * the process is known to have ended, and death by a signal reads as 128 plus the signal number.
 * Other tests cover spawn failures reported as system messages, a blocked signal mask and open
 * descriptors that the child must not inherit, reaping of released or dropped children, and the
 * launcher's own path and pid.
 */
#include "platform/os/process.hpp"
#include "support/fixture_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

// Waits for the end, then takes the exit code with the one look.
std::uint32_t wait_exit(os::Child& child) {
    // Only once the end is known must a single look at the exit code find it.
    EXPECT_TRUE(testing::wait_ended(child.pid())) << std::strerror(errno);
    auto code = child.try_exit_code();
    EXPECT_TRUE(code) << code.error();
    // An error, or an empty value from an ended process, fails the test, and an all-ones code is
    // returned that no expected code matches.
    if (!code || !code->has_value()) {
        ADD_FAILURE() << "an ended process was seen running";
        return 0xFFFFFFFFu;
    }
    return **code;
}

TEST(SpawnTest, PassesArgumentsAndEnvironmentOnTop) {
    TempDir dir;
    auto program = dir.path() / "with space" / "App.exe";
    testing::place_program(program, "exit 0 0");
    ::setenv("KESTRIX_TEST_INHERITED", "kept", 1);
    ::setenv("KESTRIX_TEST_REPLACED", "old", 1);

    // An empty argument and one holding a space, quotes and a dollar sign must arrive exactly as
    // given.
    const std::vector<std::string> args{"--version", "1.2.3", "", "a b'\"$x"};
    const std::vector<os::EnvVar> env{{"KESTRIX_TEST_REPLACED", "new"},
                                      {"KESTRIX_TEST_ADDED", "x"}};
    auto child = os::spawn(program, args, env);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_exit(*child), 0u);

    auto record = testing::read_record(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, args);
    EXPECT_EQ(record->env_value("KESTRIX_TEST_INHERITED"), "kept");
    EXPECT_EQ(record->env_value("KESTRIX_TEST_REPLACED"), "new");
    EXPECT_EQ(record->env_value("KESTRIX_TEST_ADDED"), "x");
    // Counting entries shows the replaced variable is overwritten, not listed twice.
    int replaced = 0;
    for (const auto& e : record->env) {
        replaced += e.starts_with("KESTRIX_TEST_REPLACED=");
    }
    EXPECT_EQ(replaced, 1);
}

TEST(SpawnTest, ExitCodesAndSignals) {
    struct Case {
        std::string behaviour;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        {"exit 0 0", 0}, {"exit 0 1", 1}, {"exit 0 255", 255}, {"crash 0", 128 + SIGSEGV}};
    TempDir dir;
    for (const auto& c : cases) {
        auto program = dir.path() / "app";
        testing::place_program(program, c.behaviour);
        auto child = os::spawn(program, {});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(wait_exit(*child), c.code) << c.behaviour;
    }
}

TEST(SpawnTest, RunningProcessIsSeenRunningOnce) {
    TempDir dir;
    auto program = dir.path() / "app";
    testing::place_program(program, "run 0");
    auto child = os::spawn(program, {});
    ASSERT_TRUE(child);
    // wait_record waits until the program has started and written its record, so the look below
    // happens while it runs.
    ASSERT_TRUE(testing::wait_record(program));
    // While the child still runs, the look succeeds with an empty value.
    auto look = child->try_exit_code();
    ASSERT_TRUE(look);
    EXPECT_FALSE(look->has_value());
    ::kill(child->pid(), SIGKILL);
    EXPECT_EQ(wait_exit(*child), 128u + SIGKILL);
}

TEST(SpawnTest, MissingProgramIsTheSystemsError) {
    TempDir dir;
    auto child = os::spawn(dir.path() / "absent", {});
    ASSERT_FALSE(child);
    // The error text is the system's message for the failed start.
    EXPECT_EQ(child.error(), "No such file or directory");

    auto plain = dir.path() / "not-a-program";
    std::ofstream(plain) << "text";
    auto refused = os::spawn(plain, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission denied");
}

// A thread with every signal blocked (as the runtime's workers are) must not hand that mask to
// a companion, which would then ignore the user's SIGTERM.
TEST(SpawnTest, ChildOfABlockedThreadStillTakesSignals) {
    TempDir dir;
    auto program = dir.path() / "app";
    testing::place_program(program, "run 0");
    // Starts as an error, so a spawn that never ran inside the thread fails the assertion below.
    Expected<os::Child, std::string> child = unexpected(std::string("not started"));
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        // Blocks every signal in this thread only, before spawning from it.
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        child = os::spawn(program, {});
    }).join();
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(testing::wait_record(program));
    ::kill(child->pid(), SIGTERM);
    EXPECT_EQ(wait_exit(*child), 128u + SIGTERM);
}

// Whatever the launcher holds open without close-on-exec (a download's socket, a pipe, a
// descriptor far up the table) stays with the launcher; the standard streams go along.
TEST(SpawnTest, ChildStartsWithTheStandardStreamsOnly) {
    TempDir dir;
    auto program = dir.path() / "app";
    testing::place_program(program, "exit 0 0");
    int pipe_ends[2];
    int sockets[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    // F_DUPFD gives the lowest free descriptor at or above 900, standing for one far up the table.
    const int high = ::fcntl(sockets[0], F_DUPFD, 900);
    ASSERT_GE(high, 900);
    const std::vector<int> held{pipe_ends[0], pipe_ends[1], sockets[0], sockets[1], high};
    for (int fd : held) {
        ASSERT_GT(fd, 2);
        // None of the held descriptors is close-on-exec, so spawn itself must keep them from the
        // child.
        ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    }

    auto child = os::spawn(program, {});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_exit(*child), 0u);
    for (int fd : held) {
        ::close(fd);
    }

    auto record = testing::read_record(program);
    ASSERT_TRUE(record);
    auto fds = record->fds;
    std::sort(fds.begin(), fds.end());
    // The record lists the child's open descriptors; only 0, 1 and 2 may remain.
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ReaperTest, ReleasedChildrenLeaveNoZombies) {
    TempDir dir;
    std::vector<fs::path> programs;
    for (int i = 0; i < 5; ++i) {
        programs.push_back(dir.path() / ("app" + std::to_string(i)));
        // Some end before they are released, some after.
        testing::place_program(programs.back(), "exit " + std::to_string(i * 100) + " 3");
    }
    for (const auto& p : programs) {
        auto child = os::spawn(p, {});
        ASSERT_TRUE(child);
        // app0 is waited for before its release; the others may still be running when released.
        if (p.filename() == "app0") {
            ASSERT_TRUE(testing::wait_ended(child->pid()));
        }
        child->release();
    }
    {
        // Leaving the scope destroys the child without any look at its exit code.
        auto dropped = os::spawn(programs[0], {}); // dropped without a look
        ASSERT_TRUE(dropped);
    }
    // A zombie still present after five seconds fails the test, which then reports how many
    // remain.
    EXPECT_TRUE(testing::no_zombies_within(5s)) << testing::own_zombies().size();
}

TEST(OwnIdentityTest, NamesThisExecutable) {
    auto exe = os::own_exe();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->filename(), "unit_os_process_test");
    EXPECT_EQ(os::own_pid(), static_cast<std::uint32_t>(::getpid()));
}

} // namespace
} // namespace kestrix
