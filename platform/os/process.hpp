#pragma once
// Child processes over posix_spawn, and the launcher's own identity.
//
// Every child this program starts is reaped, so none is left behind as a zombie while the
// launcher runs: a `Child` that is dropped or released without its exit having been read goes
// to one process-wide reaper thread, which waits on the children's pidfds (falling back to a
// slow WNOHANG poll where pidfds are unavailable) and collects each one as it ends. A reaper
// thread rather than a task on the blocking pool, because a companion may run for hours and
// must not hold one of the few blocking threads for that long; rather than a double fork,
// because the health hold needs the companion's own exit status. No SIGCHLD handler is
// installed, so GLib's and anyone else's child watches keep working.
#include "base/expected.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrix::os {

struct EnvVar {
    std::string name;
    std::string value;
};

class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { release(); }

    pid_t pid() const { return pid_; }

    // One look without waiting: empty while the process runs, otherwise its exit code (a child
    // ended by signal N counts as 128+N). A process seen ended is collected by this call.
    Expected<std::optional<std::uint32_t>, std::string> try_exit_code();

    // Stops watching the process; the reaper collects it when it ends.
    void release();

private:
    pid_t pid_ = -1;
};

// The descriptor a child is given by `spawn` when asked, and the path by which the child
// reaches the file it is open on, whatever has become of that file's own path since.
inline constexpr int PASSED_FD = 3;
inline constexpr const char* PASSED_FD_PATH = "/dev/fd/3";

// Starts `program` (a path, not searched for) with `args` after its own name, the current
// environment with `overrides` set on top, the current folder and the standard streams. The
// child starts with no signal blocked and default dispositions whatever thread starts it, and
// with no descriptor open besides 0, 1 and 2, and `passed` as PASSED_FD when it is given.
Expected<Child, std::string> spawn(const std::filesystem::path& program,
                                   std::span<const std::string> args,
                                   std::span<const EnvVar> overrides = {}, int passed = -1);

// Whether this system names an open descriptor by a path (/dev/fd/N), so that a child can
// run a file through the descriptor it was given.
bool descriptor_paths_work();

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that the first file,
// socket or eventfd the process opens cannot become a standard stream and take the log's lines
// or a child's output. The very first step of the program, before anything opens a descriptor.
void open_closed_standard_streams();

// Sets the dispositions the launcher runs with, whatever it was started with; the first step
// of the program. SIGPIPE is ignored, so that a write to a closed pipe or socket (the log on a
// reader that went away, a server that hung up) fails instead of ending the process. SIGINT
// and SIGQUIT go back to their defaults, which a shell's background job (the hand-over's
// restart) starts with ignored.
void settle_start_signals();

// The path of the running executable, or the system's error text.
Expected<std::filesystem::path, std::string> own_exe();
std::uint32_t own_pid();

// The exit code of a wait status: the code itself, or 128+N for a signal N.
std::uint32_t exit_code_of(int wait_status);

} // namespace kestrix::os
