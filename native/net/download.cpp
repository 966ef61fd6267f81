#include "download.hpp"

#include "http.hpp"

#include <optional>

namespace kestrix::net {

asio::awaitable<Release<Payload>> download_payload(Network network, std::string url,
                                                   std::uint64_t size_bytes, OnChunk on_chunk) {
    HttpClient client(network.transfers, network.parties.ca_file);
    auto response = co_await client.send(Request::get(url));
    if (!response) {
        co_return unexpected(ReleaseError::Unreachable{response.error().message()});
    }
    if (response->status != 200) {
        co_return unexpected(ReleaseError::Answered{response->status});
    }

    Payload payload;
    bool out_of_memory = false;
    std::optional<std::uint64_t> overshoot;
    // The step for each chunk, in order of arrival: the size guard, the append and the chunk
    // event. False stops the reading there.
    auto take = [&](std::span<const std::uint8_t> chunk) {
        std::uint64_t sum = payload.size() + chunk.size();
        if (sum > size_bytes) {
            overshoot = sum;
            return false;
        }
        if (!payload.append(chunk, static_cast<std::size_t>(size_bytes))) {
            out_of_memory = true;
            return false;
        }
        if (on_chunk) {
            on_chunk(payload.size());
        }
        return true;
    };

    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            co_return unexpected(ReleaseError::Unreachable{chunk.error().message()});
        }
        if (chunk->empty() || !take(*chunk)) {
            break;
        }
    }
    if (out_of_memory) {
        HttpError e{HttpError::Kind::Body, response->url, "out of memory"};
        co_return unexpected(ReleaseError::Unreachable{e.message()});
    }
    if (overshoot) {
        co_return unexpected(ReleaseError::SizeMismatch{size_bytes, *overshoot});
    }
    co_return payload;
}

} // namespace kestrix::net
