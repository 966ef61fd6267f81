#pragma once
// A file-size limit for this process while the object lives (RLIMIT_FSIZE, with SIGXFSZ
// ignored): a write that would pass it is cut short and then fails with EFBIG, as on a full
// disk. Each test runs in its own process, so nothing else writes meanwhile.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

namespace kestrix::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        before_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) {
            std::abort();
        }
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
            std::abort();
        }
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, before_signal_);
    }

private:
    rlimit before_{};
    void (*before_signal_)(int) = SIG_DFL;
};

} // namespace kestrix::testing
