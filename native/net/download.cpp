#include "download.hpp"

#include "blocking.hpp"
#include "http.hpp"
#include "verify.hpp"

#include <algorithm>
#include <optional>

namespace kestrix::net {

asio::awaitable<Release<Payload>>
download_payload(const commands::Context& ctx, const ReleaseManifest& manifest, OnChunk on_chunk) {
    const std::string& url = manifest.artifact_url;
    // Callers refuse a negative size before they download.
    const auto size_bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(manifest.size_bytes, 0));
    std::string ca_file = ctx.parties.ca_file;
    co_return co_await run_blocking(ctx.app.blocking_pool(), [&]() -> Release<Payload> {
        Payload payload;
        // Reserved in full, the buffer stays in place, so its hashing can run behind on a thread
        // of its own; otherwise each chunk is hashed as it is appended.
        const bool in_place = payload.reserve(static_cast<std::size_t>(size_bytes));
        StreamedDigest digest(signed_by(ctx.parties.release_pubkey, manifest),
                              in_place ? StreamedDigest::Run::Behind : StreamedDigest::Run::Inline);
        bool out_of_memory = false;
        std::optional<std::uint64_t> overshoot;
        Sink sink;
        sink.on_head = [](std::uint16_t status) { return status == 200; };
        sink.on_chunk = [&](std::span<const std::uint8_t> chunk) {
            std::uint64_t sum = payload.size() + chunk.size();
            if (sum > size_bytes) {
                overshoot = sum;
                return false;
            }
            if (!payload.append(chunk, static_cast<std::size_t>(size_bytes))) {
                out_of_memory = true;
                return false;
            }
            digest.take(payload.bytes());
            if (on_chunk) {
                on_chunk(payload.size());
            }
            return true;
        };
        HttpClient client(ca_file);
        auto response = client.send(Request::get(url), sink);
        if (!response) {
            return unexpected(ReleaseError::Unreachable{response.error().message()});
        }
        if (response->status != 200) {
            return unexpected(ReleaseError::Answered{response->status});
        }
        if (out_of_memory) {
            HttpError e{HttpError::Kind::Body, response->url, "out of memory"};
            return unexpected(ReleaseError::Unreachable{e.message()});
        }
        if (overshoot) {
            return unexpected(ReleaseError::SizeMismatch{size_bytes, *overshoot});
        }
        payload.keep_digests(digest.finish());
        return payload;
    });
}

} // namespace kestrix::net
