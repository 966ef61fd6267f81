#pragma once
// Things planted at a pointer file's name that are no small regular file, and a bounded wait
// for a call that must not stay on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::testing {

struct Planted {
    const char* name;
    // Makes the thing at `path` (whose folder exists); `value` is what a file past the bound
    // begins with, so that reading it whole would give a value that passes every check.
    std::function<void(const std::filesystem::path& path, const std::string& value)> plant;
    const char* cause; // the system error's text in the refusal
};

inline const std::vector<Planted>& planted_kinds() {
    static const std::vector<Planted> kinds = {
        {"a FIFO with no writer",
         [](const auto& path, const auto&) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {"a link to /dev/zero",
         [](const auto& path, const auto&) { std::filesystem::create_symlink("/dev/zero", path); },
         "not a regular file"},
        {"a folder", [](const auto& path, const auto&) { std::filesystem::create_directory(path); },
         "Is a directory"},
        {"a file past the bound",
         [](const auto& path, const auto& value) {
             std::ofstream(path, std::ios::binary) << value << std::string(1 << 20, ' ') << "\n";
         },
         "longer than 4096 bytes"},
    };
    return kinds;
}

// Runs `call` on a thread of its own and waits a generous bound for it. A call still held
// then is most likely waiting in the open of a FIFO at `path`: a writer comes and goes, so
// that the call gets its end of file and the test ends with its failure instead of hanging.
inline bool ends_at_once(const std::function<void()>& call, const std::filesystem::path& path) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    done.get();
    return false;
}

} // namespace kestrix::testing
