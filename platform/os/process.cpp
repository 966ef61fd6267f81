/*
 * Starts programs through posix_spawn with a built environment, default signal state and only
 * chosen descriptors, and tracks each one as a Child. Releasing a Child that has not been waited
 * for hands it to a single process-wide Reaper thread. That thread waits on pidfds, or wakes every
 * 500 ms for children it could not get one for, and collects each child once it has ended. Also
 * provides start-up helpers that reopen closed standard streams and settle signal dispositions,
 * and lookups of the running executable and its pid.
 */
#include "process.hpp"

#include "fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace kestrix::os {

namespace {

std::string error_text(int error) {
    return std::system_category().message(error);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Calls the system call directly. A -1 result leaves errno set, and the Reaper then polls that
    // child instead.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Collects released children as they end. Lives for the whole process: it is never destroyed,
// so its thread may outlast static destruction.
class Reaper {
public:
    static Reaper& instance() {
        // Allocated once and never deleted; the local static is initialised once even when several
        // threads arrive at the same time.
        static Reaper* reaper = new Reaper();
        return *reaper;
    }

    void adopt(pid_t pid) {
        // Most children released after a look have ended already.
        if (collect(pid)) {
            return;
        }
        std::lock_guard lock(mutex_);
        entries_.push_back({pid, open_pidfd(pid)});
        if (!started_) {
            started_ = true;
            // The thread starts only on the first adopt; started_ is guarded by mutex_.
            std::thread([this] { run(); }).detach();
        }
        std::uint64_t one = 1;
        // Bumps the eventfd so a poll already in progress returns and rebuilds its set with the
        // new pidfd.
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

private:
    struct Entry {
        pid_t pid;
        int pidfd; // -1: polled
    };

    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // True when the child is gone: collected now, or not ours to collect any more.
    static bool collect(pid_t pid) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        // Positive means collected now, and negative (for example ECHILD) means not ours to wait
        // for. Only 0, still running, keeps the entry.
        return got != 0;
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            bool slow = false;
            // The set is rebuilt on every pass, with the eventfd first, because entries change
            // between passes.
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            {
                std::lock_guard lock(mutex_);
                for (const auto& e : entries_) {
                    if (e.pidfd >= 0) {
                        fds.push_back({e.pidfd, POLLIN, 0});
                    } else {
                        slow = true;
                    }
                }
            }
            ::poll(fds.data(), fds.size(), slow ? 500 : -1);
            std::uint64_t drained;
            // Resets the eventfd counter. It is non-blocking, so when no wake arrived the read
            // just fails and the loop goes on.
            [[maybe_unused]] auto n = ::read(wake_, &drained, sizeof drained);

            std::lock_guard lock(mutex_);
            // Every entry is tried, not only the readable ones, which also covers the polled
            // entries.
            std::erase_if(entries_, [](const Entry& e) {
                if (!collect(e.pid)) {
                    return false;
                }
                if (e.pidfd >= 0) {
                    ::close(e.pidfd);
                }
                return true;
            });
        }
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool started_ = false;
    int wake_;
};

} // namespace

std::uint32_t exit_code_of(int status) {
    if (WIFSIGNALED(status)) {
        // A child ended by signal n reports 128 + n, so SIGKILL (9) gives 137.
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child already held goes to the Reaper before this object takes the other one's.
        release();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

Expected<std::optional<std::uint32_t>, std::string> Child::try_exit_code() {
    if (pid_ < 0) {
        return unexpected(error_text(ECHILD));
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        int error = errno;
        // After a failed wait there is nothing left to wait for, so later calls report ECHILD.
        pid_ = -1; // nothing left to collect
        return unexpected(error_text(error));
    }
    if (got == 0) {
        // An empty optional means the child is still running.
        return std::optional<std::uint32_t>{};
    }
    pid_ = -1;
    return std::optional<std::uint32_t>{exit_code_of(status)};
}

void Child::release() {
    if (pid_ < 0) {
        return;
    }
    Reaper::instance().adopt(pid_);
    pid_ = -1;
}

Expected<Child, std::string> spawn(const std::filesystem::path& program,
                                   std::span<const std::string> args,
                                   std::span<const EnvVar> overrides, int passed) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& o : overrides) {
            // The name must be followed directly by "=". So an override of PATH drops "PATH=..."
            // but keeps "PATHEXT=...".
            if (text.size() > o.name.size() && text.starts_with(o.name) &&
                text[o.name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) {
            env.emplace_back(text);
        }
    }
    for (const auto& o : overrides) {
        // Overrides go after the inherited entries they replace.
        env.push_back(o.name + "=" + o.value);
    }

    const std::string path = program.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        // envp points into the strings of env, which stay alive until posix_spawn returns.
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // Worker threads run with every signal blocked; the child must not inherit that, nor an
    // ignored SIGPIPE.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default handling for every signal, so even an ignored SIGPIPE is reset in
    // the child.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Only the standard streams go along, and the one descriptor passed: a companion or the
    // hand-over must not hold the launcher's sockets and files, whichever thread opened them
    // and however.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    int rc = 0;
    // Given through a copy above PASSED_FD: a descriptor put onto its own number would keep
    // its close-on-exec flag.
    Fd copy(passed >= 0 ? ::fcntl(passed, F_DUPFD_CLOEXEC, PASSED_FD + 1) : -1);
    if (passed >= 0) {
        // A failed duplicate is reported with its errno through the same rc path as a spawn
        // failure.
        rc = copy.get() < 0 ? errno
                            : posix_spawn_file_actions_adddup2(&files, copy.get(), PASSED_FD);
    }
    if (rc == 0) {
        // File actions run in order, so the dup2 onto PASSED_FD happens before this close. The
        // copy itself lies above PASSED_FD and is closed in the child.
        rc = posix_spawn_file_actions_addclosefrom_np(&files, passed >= 0 ? PASSED_FD + 1 : 3);
    }

    pid_t pid = -1;
    if (rc == 0) {
        // posix_spawn returns its error number instead of setting errno.
        rc = ::posix_spawn(&pid, path.c_str(), &files, &attr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // On every path the Fd copy closes the parent's duplicate when the function returns.
    if (rc != 0) {
        return unexpected(error_text(rc));
    }
    return Child(pid);
}

bool descriptor_paths_work() {
    Fd probe(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat by_fd {};
    struct stat by_path {};
    // Descriptor paths work when "/" opened by descriptor and "/dev/fd/N" name the same device and
    // inode.
    const std::string path = "/dev/fd/" + std::to_string(probe.get());
    return probe.get() >= 0 && ::fstat(probe.get(), &by_fd) == 0 &&
           ::stat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
           by_fd.st_ino == by_path.st_ino;
}

void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means the descriptor is closed; any open descriptor, or any other failure, is
        // left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is `fd` itself, as those below it are open by now. Without
        // close-on-exec: a child takes it as its own standard stream.
        const int null = ::open("/dev/null", O_RDWR);
        // When open already returned fd itself, the stream is in place and stays open.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void settle_start_signals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // With SIGPIPE ignored, a write to a closed pipe returns EPIPE instead of ending the process.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    // SIGINT and SIGQUIT go back to default, because an ignored disposition is inherited across
    // exec.
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGQUIT, &action, nullptr);
}

Expected<std::filesystem::path, std::string> own_exe() {
    std::error_code ec;
    // The link names the running executable's file on Linux.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return unexpected(ec.message());
    }
    return path;
}

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace kestrix::os
