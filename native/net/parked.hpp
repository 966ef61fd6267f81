#pragma once
// A waiting task's completion, parked on a strand until there is something to tell it, and the
// awaitable that hands the completion to a step on that strand. The step may complete it at
// once or keep it; whoever holds it completes it at most once.
//
// Threads: a parked completion is held and completed on the strand only. Completing it posts
// the task's own handler to the task's executor, which it keeps busy meanwhile, as any pending
// operation does; destroyed without being completed, it takes the task's frame with it.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace kestrix::net {

template <class T> class Parked {
public:
    Parked() = default;
    template <class Handler>
    explicit Parked(Handler handler) : impl_(std::make_unique<Of<Handler>>(std::move(handler))) {}

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()(T value) {
        auto impl = std::move(impl_);
        impl->complete(std::move(value));
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void complete(T value) = 0;
    };
    template <class Handler> struct Of final : Base {
        explicit Of(Handler h)
            : handler(std::move(h)), work(asio::prefer(asio::get_associated_executor(handler),
                                                       asio::execution::outstanding_work.tracked)) {
        }
        void complete(T value) override {
            asio::post(work, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
        }
        Handler handler;
        std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                           asio::execution::outstanding_work.tracked))>
            work;
    };
    std::unique_ptr<Base> impl_;
};

// Runs `step` on `strand` with the task's completion, which it may complete at once or park.
template <class T, class Strand, class Step>
asio::awaitable<T> on_strand(const Strand& strand, Step step) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [&strand](auto handler, Step step) {
            asio::post(strand, [handler = std::move(handler), step = std::move(step)]() mutable {
                step(Parked<T>(std::move(handler)));
            });
        },
        asio::use_awaitable, std::move(step));
}

} // namespace kestrix::net
