#include "runtime.hpp"

#include <algorithm>

namespace kestrix::shell {

// Out of line: GCC 12 sees through an inline one and warns of maybe-uninitialized members
// in classes that hold a runtime.
Runtime::Runtime() = default;

Runtime::~Runtime() {
    if (guard_) {
        guard_.reset();
        io_->stop();
        for (auto& t : threads_) {
            t.join();
        }
    }
    if (blocking_) {
        blocking_->join();
    }
}

asio::any_io_executor Runtime::executor() {
    std::lock_guard lock(mutex_);
    if (!io_) {
        io_ = std::make_unique<asio::io_context>();
        guard_.emplace(io_->get_executor());
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([io = io_.get()] { io->run(); });
        }
    }
    return io_->get_executor();
}

asio::thread_pool& Runtime::blocking_pool() {
    std::lock_guard lock(mutex_);
    if (!blocking_) {
        blocking_ = std::make_unique<asio::thread_pool>(4);
    }
    return *blocking_;
}

} // namespace kestrix::shell
