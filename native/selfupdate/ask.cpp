// Kept apart from the decision itself so that the decision links without the HTTPS client.
#include "decision.hpp"

namespace kestrix::selfupdate {

asio::awaitable<SelfUpdateDecision> decide_self_update(net::Network network, std::string running) {
    auto fetched = co_await net::fetch_manifest(std::move(network), std::string(net::SELF_APP_ID));
    co_return decide_from(running, std::move(fetched));
}

} // namespace kestrix::selfupdate
