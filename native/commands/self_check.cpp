#include "bodies.hpp"
#include "native/selfupdate/decision.hpp"

namespace kestrix::commands {

// Never refuses: every outcome of the question, failures included, is an answer.
asio::awaitable<Reply> self_check(Context& ctx) {
    const std::string running = ctx.app.package_version();
    const auto decision = co_await selfupdate::decide_self_update(ctx, running);
    co_return selfupdate::SelfDecision::of(running, decision).to_json();
}

} // namespace kestrix::commands
