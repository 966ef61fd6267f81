#pragma once
// The download of a payload named by a manifest: one GET of its address with a client of its
// own, the body held in one buffer reserved for the size the manifest announces and never
// longer, hashed as it arrives. Shared by the companion install and the launcher's own update.
#include "native/errors.hpp"
#include "native/net/manifest.hpp"
#include "native/net/parties.hpp"
#include "native/net/payload.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace kestrix::net {

// Called after each chunk is appended, with the bytes held so far. It runs in the downloading
// task itself, before the next chunk is awaited, so calls come in order and `got` only grows.
using OnChunk = std::function<void(std::uint64_t got)>;

// One GET of the manifest's `artifact_url`, its body bounded by `size_bytes` (not negative).
// Failures: Unreachable (bad address, no connection, broken body; the client's error text),
// Answered (any status but 200, body not read) and SizeMismatch (the chunk that would take
// the payload past `size_bytes` is neither kept nor reported; the sum it would reach is the
// downloaded size). A body shorter than `size_bytes` is returned as it is: the verification
// catches it.
// The payload comes back with the hashes its verification needs, taken as the bytes arrived.
asio::awaitable<Release<Payload>> download_payload(Network network, const ReleaseManifest& manifest,
                                                   OnChunk on_chunk);

} // namespace kestrix::net
