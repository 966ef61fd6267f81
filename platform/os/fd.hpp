#pragma once
// A file descriptor closed on every path out.
#include <unistd.h>

#include <utility>

namespace kestrix::os {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now, so that a failing close (a late write error) is reported.
    int close() { return ::close(release()); }

private:
    int fd_;
};

} // namespace kestrix::os
