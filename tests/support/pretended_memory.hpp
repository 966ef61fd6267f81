#pragma once
// A stand-in for the C library's sysconf, so that a test can give the machine less memory
// than it has. It replaces the library's for the whole executable: include this header in one
// file of a test program only.
#include <unistd.h>

#include <cstddef>

namespace kestrix::testing::detail {

// The machine's memory in pages as this process is told it; 0 tells the truth.
inline long pretended_pages = 0;

} // namespace kestrix::testing::detail

extern "C" long __sysconf(int name) noexcept;

// The sanitizers' runtimes call it before they are ready, so it is left as written.
extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) long
sysconf(int name) noexcept {
    if (name == _SC_PHYS_PAGES) {
        if (const long pages =
                __atomic_load_n(&kestrix::testing::detail::pretended_pages, __ATOMIC_RELAXED);
            pages != 0) {
            return pages;
        }
    }
    return __sysconf(name);
}

namespace kestrix::testing {

// The machine's memory as `bytes` while the object lives.
class PretendedMemory {
public:
    explicit PretendedMemory(std::size_t bytes) {
        const auto pages = bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        __atomic_store_n(&detail::pretended_pages, static_cast<long>(pages), __ATOMIC_RELAXED);
    }
    PretendedMemory(const PretendedMemory&) = delete;
    PretendedMemory& operator=(const PretendedMemory&) = delete;
    ~PretendedMemory() { __atomic_store_n(&detail::pretended_pages, 0, __ATOMIC_RELAXED); }
};

} // namespace kestrix::testing
