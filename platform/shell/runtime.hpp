#pragma once
// The program's asynchronous runtime: one io_context run by max(2, cores) worker threads and
// kept alive by a work guard, for command tasks, timers and transfers, and beside it a small
// blocking pool, only for calls that must block. Both start on first use, not at start-up.
// Holds no GTK, so the tests' fake application runs the command bodies on this same piece.
//
// Threading: every member may be called from any thread. The destructor stops the loop and
// joins the workers; work still queued then is dropped with the io_context, so it must not run
// on a worker.
#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrix::shell {

class Runtime {
public:
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::any_io_executor executor();
    asio::thread_pool& blocking_pool();

private:
    std::mutex mutex_;
    std::unique_ptr<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
    std::unique_ptr<asio::thread_pool> blocking_;
};

} // namespace kestrix::shell
