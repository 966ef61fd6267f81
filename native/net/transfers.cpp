#include "transfers.hpp"

#include <asio/bind_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <poll.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace kestrix::net {

namespace {

// One socket libcurl asked to have watched. libcurl owns the descriptor: it is released, never
// closed, when libcurl says it is done with it, and a wait that completes after that does
// nothing, even if libcurl has meanwhile opened another socket under the same number.
struct Watch {
    explicit Watch(const Transfers::Strand& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd = CURL_SOCKET_BAD;
    int wanted = 0; // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
};

// Holds the program's transfer service in the worker pool's execution context, so that it is
// made once and ends when the pool ends.
class Service final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit Service(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    Transfers& get(const asio::any_io_executor& executor) {
        std::lock_guard lock(mutex_);
        if (!transfers_) {
            transfers_ = std::make_unique<Transfers>(executor);
        }
        return *transfers_;
    }

private:
    void shutdown() override {
        std::lock_guard lock(mutex_);
        transfers_.reset();
    }

    std::mutex mutex_;
    std::unique_ptr<Transfers> transfers_;
};

asio::execution_context::id Service::id;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct Transfers::Impl {
    explicit Impl(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand) {
        global_init();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }

    ~Impl() {
        // What waits on a transfer may own it (a task's frame holds its exchange): only letting
        // go of the waiters ends both.
        auto left = std::move(active);
        active.clear();
        for (auto& entry : left) {
            curl_multi_remove_handle(multi, entry.first);
            entry.second->dropped();
        }
        left.clear();
        curl_multi_cleanup(multi);
        for (auto& entry : watches) {
            entry.second->gone = true;
            entry.second->descriptor.release();
        }
    }

    Strand strand;
    asio::steady_timer timer;
    CURLM* multi = nullptr;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
    std::unordered_map<Watch*, std::shared_ptr<Watch>> watches;

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void* socketp) {
        auto* self = static_cast<Impl*>(user);
        auto* known = static_cast<Watch*>(socketp);
        if (what == CURL_POLL_REMOVE) {
            if (known != nullptr) {
                self->forget(*known);
            }
            return 0;
        }
        std::shared_ptr<Watch> watch;
        if (known != nullptr) {
            watch = self->watches.at(known);
        } else {
            watch = std::make_shared<Watch>(self->strand);
            std::error_code ec;
            watch->descriptor.assign(fd, ec);
            if (ec) {
                return -1;
            }
            watch->fd = fd;
            self->watches.emplace(watch.get(), watch);
            curl_multi_assign(self->multi, fd, watch.get());
        }
        watch->wanted = what;
        self->arm(watch);
        return 0;
    }

    static int on_timer(CURLM*, long ms, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (ms < 0) {
            self->timer.cancel();
            return 0;
        }
        // Also for 0: libcurl must not be called from inside its own callback.
        self->timer.expires_after(std::chrono::milliseconds(ms));
        self->timer.async_wait(asio::bind_executor(self->strand, [self](std::error_code ec) {
            if (!ec) {
                self->act(CURL_SOCKET_TIMEOUT, 0);
            }
        }));
        return 0;
    }

    void forget(Watch& watch) {
        watch.gone = true;
        watch.descriptor.release(); // cancels its waits
        watches.erase(&watch);      // a cancelled wait may still hold it
    }

    // Queues the waits libcurl wants that are not queued yet. The loop wakes on changes of
    // readiness only, so readiness that came before a wait was queued is looked for at once.
    void arm(const std::shared_ptr<Watch>& watch) {
        short events = 0;
        if ((watch->wanted & CURL_POLL_IN) != 0) {
            events |= POLLIN;
            if (!watch->reading) {
                watch->reading = true;
                wait(watch, asio::posix::stream_descriptor::wait_read);
            }
        }
        if ((watch->wanted & CURL_POLL_OUT) != 0) {
            events |= POLLOUT;
            if (!watch->writing) {
                watch->writing = true;
                wait(watch, asio::posix::stream_descriptor::wait_write);
            }
        }
        pollfd ready{watch->fd, events, 0};
        if (::poll(&ready, 1, 0) <= 0) {
            return;
        }
        int mask = 0;
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            mask |= CURL_CSELECT_IN;
        }
        if ((ready.revents & POLLOUT) != 0) {
            mask |= CURL_CSELECT_OUT;
        }
        if ((ready.revents & POLLERR) != 0) {
            mask |= CURL_CSELECT_ERR;
        }
        asio::post(strand, [this, watch, mask] { ready_on(watch, mask); });
    }

    void wait(const std::shared_ptr<Watch>& watch, asio::posix::stream_descriptor::wait_type type) {
        bool reading = type == asio::posix::stream_descriptor::wait_read;
        watch->descriptor.async_wait(
            type, asio::bind_executor(strand, [this, watch, reading](std::error_code ec) {
                (reading ? watch->reading : watch->writing) = false;
                if (ec == asio::error::operation_aborted) {
                    return;
                }
                int mask = reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
                ready_on(watch, ec ? CURL_CSELECT_ERR : mask);
            }));
    }

    void ready_on(const std::shared_ptr<Watch>& watch, int mask) {
        if (watch->gone) {
            return;
        }
        act(watch->fd, mask);
        if (!watch->gone) {
            arm(watch);
        }
    }

    void act(curl_socket_t fd, int mask) {
        int running = 0;
        curl_multi_socket_action(multi, fd, mask, &running);
        drain();
    }

    // Hands every transfer that ended its result, after taking it out of the multi handle.
    void drain() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result; // the message ends with the removal
            auto it = active.find(easy);
            curl_multi_remove_handle(multi, easy);
            if (it == active.end()) {
                continue;
            }
            auto transfer = std::move(it->second);
            active.erase(it);
            transfer->finished(result);
        }
    }
};

Transfers::Transfers(const asio::any_io_executor& executor)
    : impl_(std::make_unique<Impl>(executor)) {}

Transfers::~Transfers() = default;

Transfers& Transfers::of(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    return asio::use_service<Service>(context).get(executor);
}

const Transfers::Strand& Transfers::strand() const {
    return impl_->strand;
}

bool Transfers::add(CURL* easy, std::shared_ptr<Transfer> transfer) {
    if (impl_->multi == nullptr || curl_multi_add_handle(impl_->multi, easy) != CURLM_OK) {
        return false;
    }
    impl_->active.emplace(easy, std::move(transfer));
    return true;
}

void Transfers::remove(CURL* easy) {
    auto it = impl_->active.find(easy);
    if (it == impl_->active.end()) {
        return;
    }
    auto transfer = std::move(it->second); // released after the handle is out
    impl_->active.erase(it);
    curl_multi_remove_handle(impl_->multi, easy);
}

void Transfers::resume(CURL* easy) {
    // libcurl delivers what it held back at once and sets its timer to go on reading.
    curl_easy_pause(easy, CURLPAUSE_CONT);
}

std::size_t Transfers::in_flight() const {
    return impl_->active.size();
}

} // namespace kestrix::net
