#pragma once
// For the tests of the user's temporary folder and of the installer written into it: fstat as a
// test tells it (a folder's owner told as another user's, a folder swapped the moment it has
// been checked), and a fixture that points the runtime and system temporary folders at folders
// of the test's own. It defines fstat for the whole executable, so only one file of a test
// executable may include it.
#include "native/selfupdate/handover.hpp"
#include "support/fixture_program.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrix::testing::probe {
// A folder as fstat reports it: told as `owner`'s, and `then` done once right after it is
// first looked at, which is when a check on it is made.
struct Folder {
    dev_t dev = 0;
    ino_t ino = 0;
    std::optional<uid_t> owner;
    std::function<void()> then;
};
std::vector<Folder> folders;

Folder& watch(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        std::abort();
    }
    return folders.emplace_back(Folder{st.st_dev, st.st_ino, {}, {}});
}
} // namespace kestrix::testing::probe

// Stands in for the C library's own, which it calls, so that a folder's owner can be told
// otherwise whoever runs the test, and a folder swapped the moment it has been checked.
extern "C" int fstat(int fd, struct stat* st) noexcept {
    const int rc = static_cast<int>(::syscall(SYS_fstat, fd, st));
    std::function<void()> then;
    for (auto& folder : kestrix::testing::probe::folders) {
        if (rc == 0 && folder.dev == st->st_dev && folder.ino == st->st_ino) {
            if (folder.owner) {
                st->st_uid = *folder.owner;
            }
            then = std::exchange(folder.then, {});
        }
    }
    if (then) {
        then();
    }
    return rc;
}
extern "C" int fstat64(int fd, struct stat64* st) noexcept {
    return fstat(fd, reinterpret_cast<struct stat*>(st));
}

namespace kestrix::testing {

// Another user of the machine, to whom tests give folders.
constexpr uid_t OTHER_USER = 4242;

class InstallerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(runtime_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        ::setenv("TMPDIR", system_temp_.path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
        probe::folders.clear();
    }
    static std::string content(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The fallback folder's name up to its random tail.
    static std::string fallback_prefix() {
        return "corvane-launcher-" + std::to_string(::geteuid()) + "-";
    }

    TempDir runtime_;
    TempDir system_temp_;
    const std::vector<std::uint8_t> payload_{'M', 'Z', 0, 1, 2, 0xFF};
};

} // namespace kestrix::testing
