#pragma once
// The transfer service: libcurl's multi handle driven by the Asio loop, so that a transfer
// holds no thread while it waits. Each socket libcurl uses is watched by the loop, libcurl's
// timer is one loop timer, and everything that touches the multi handle or one of its easy
// handles runs on the service's strand (a multi handle and its easy handles are not
// thread-safe). Any number of transfers may be in flight.
//
// There is one service per program: it belongs to the execution context of the worker pool
// (an Asio service of that context), is made on first use and ends with the pool.
#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <memory>

namespace kestrix::net {

// One easy transfer while it is in the multi handle, as the service sees it.
class Transfer {
public:
    virtual ~Transfer() = default;
    // On the strand, once, when the transfer ended by itself with libcurl's result; the
    // handle is already out of the multi handle. Not called after `Transfers::remove`.
    virtual void finished(CURLcode result) = 0;
    // Once, instead, when the service ends with the transfer in it, as its execution context
    // shuts down (no thread runs its handlers any more); the handle is already out. The
    // transfer lets go of what waits on it, and touches the service no more.
    virtual void dropped() = 0;
};

class Transfers {
public:
    using Strand = asio::strand<asio::any_io_executor>;

    explicit Transfers(const asio::any_io_executor& executor);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // The service of the execution context that runs `executor`.
    static Transfers& of(const asio::any_io_executor& executor);

    const Strand& strand() const;

    // The rest on the strand only, never from inside a libcurl callback.

    // Starts `easy`; the service holds `transfer` until it ends or is removed. False when
    // libcurl refuses the handle.
    bool add(CURL* easy, std::shared_ptr<Transfer> transfer);
    // Takes `easy` out of the multi handle at once: nothing more is sent or received for it,
    // and its connection is closed.
    void remove(CURL* easy);
    // Lets a transfer that its write callback paused go on.
    void resume(CURL* easy);
    // Transfers in the multi handle now.
    std::size_t in_flight() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kestrix::net
