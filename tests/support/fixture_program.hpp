#pragma once
// Helpers around tests/fixtures/companions/fixture_program: place a copy of it under any name,
// tell it what to do, and read back how it was started. Only for tests linked with
// kestrix_fixture_programs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrix::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrix-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Copies the fixture program to `target` (folders made) and gives it its behaviour, such as
// "run 0", "exit 100 1" or "crash 50".
inline void place_program(const fs::path& target, const std::string& behaviour) {
    fs::create_directories(target.parent_path());
    // Unlinked first: a copy still running (or not yet gone after a kill) cannot be written.
    fs::remove(target);
    fs::copy_file(KESTRIX_FIXTURE_PROGRAM, target);
    fs::permissions(target, fs::perms(0755));
    std::ofstream(target.string() + ".behaviour") << behaviour << "\n";
}

struct Record {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> fds; // as the program found them at its start, in its order
    std::string sigpipe;          // "default", "ignored" or "caught"
    pid_t pid = -1;
    std::int64_t started_ms = 0;

    std::optional<std::string> env_value(const std::string& name) const {
        for (const auto& e : env) {
            if (e.starts_with(name + "=")) {
                return e.substr(name.size() + 1);
            }
        }
        return std::nullopt;
    }
};

inline std::optional<Record> read_record(const fs::path& program) {
    std::ifstream in(program.string() + ".record");
    if (!in) {
        return std::nullopt;
    }
    Record r;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "arg") {
            r.args.push_back(value);
        } else if (key == "env") {
            r.env.push_back(value);
        } else if (key == "fd") {
            r.fds.push_back(value);
        } else if (key == "sigpipe") {
            r.sigpipe = value;
        } else if (key == "pid") {
            r.pid = std::stoi(value);
        } else if (key == "started_ms") {
            r.started_ms = std::stoll(value);
        }
    }
    return r;
}

// Waits (up to `limit`, room for a start on a loaded machine) for the program's record to appear.
inline std::optional<Record>
wait_record(const fs::path& program, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (auto r = read_record(program)) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Ends a copy that was started, once it has written its record.
inline void stop_program(const fs::path& program,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (auto r = wait_record(program, limit)) {
        ::kill(r->pid, SIGKILL);
    }
}

// Waits until the process has ended, leaving it to be collected by whoever owns it.
inline bool wait_ended(pid_t pid) {
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// Holds a launch's health hold back until the fresh copy of `program` has ended, so that a copy
// meant to end inside the hold has, however slowly the machine starts it. Set as a fake
// application's `on_emit`.
inline auto once_ended(fs::path program) {
    return [program](std::string_view, const std::string& payload) {
        if (payload.find(R"("phase":"watching")") != std::string::npos) {
            auto record = wait_record(program);
            if (!record || !wait_ended(record->pid)) {
                throw std::runtime_error(
                    "the fresh copy never started, or is not ours to wait for");
            }
        }
    };
}

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Processes whose parent is this process and that have ended without being collected.
inline std::vector<pid_t> own_zombies() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!stat || !std::getline(stat, text)) {
            continue;
        }
        // pid (comm) state ppid ...; comm may hold blanks, so read after the last ')'.
        auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (state == 'Z' && ppid == ::getpid()) {
            out.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return out;
}

// Waits (up to `limit`) until no child of this process is a zombie.
inline bool no_zombies_within(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!own_zombies().empty()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace kestrix::testing
