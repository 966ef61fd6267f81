#include "download.hpp"

#include "http.hpp"
#include "streamed_digest.hpp"
#include "verify.hpp"

#include <algorithm>
#include <optional>

namespace kestrix::net {

asio::awaitable<Release<Payload>> download_payload(Network network, const ReleaseManifest& manifest,
                                                   OnChunk on_chunk) {
    // Callers refuse a negative size before they download.
    const auto size_bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(manifest.size_bytes, 0));
    HttpClient client(network.transfers, network.parties.ca_file);
    const auto stopped = shell::StopSignal::watch(network.stop, [&client] { client.abandon(); });
    auto response = co_await client.send(Request::get(manifest.artifact_url));
    if (!response) {
        co_return unexpected(ReleaseError::Unreachable{response.error().message()});
    }
    if (response->status != 200) {
        co_return unexpected(ReleaseError::Answered{response->status});
    }

    Payload payload;
    // Reserved in full (or for the machine's memory, past which no payload grows), the buffer
    // stays in place, so each of its hashes can run behind on a thread of its own and the
    // slower one alone sets the pace; otherwise each chunk is hashed as it is appended.
    const bool in_place = payload.reserve(static_cast<std::size_t>(size_bytes));
    StreamedDigest digest(signed_by(network.parties.release_pubkey, manifest),
                          in_place ? StreamedDigest::Run::Behind : StreamedDigest::Run::Inline);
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
        // The bytes held only grow, and stay in place when hashed behind: nothing here is
        // refused, and a refusal would only leave the verification to hash the payload itself.
        (void)digest.take(payload.bytes());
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
    payload.keep_digests(digest.finish());
    co_return payload;
}

} // namespace kestrix::net
