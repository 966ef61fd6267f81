#pragma once
// The payload's hashes taken while its bytes arrive: SHA-256 of the payload and, when the
// signature would reach its hashing step, the Ed25519 challenge SHA-512(R || A || payload).
// After the last byte the verification then only compares and solves the group equation.
//
// Threads: one feeder calls `take` and `finish`. Run::Behind hashes on threads of the
// digest's own, one per hash, each reading the feeder's buffer up to what `take` published, so
// that the slower hash alone sets the pace and neither waits for the other; the buffer must
// stay where it is (reserved in full) until `finish` returns or the digest is destroyed.
// Destroyed before `finish`, the digest stops its threads within the slices they are hashing.
#include "native/net/ed25519.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace kestrix::net {

// The signature and key bytes a challenge is made for.
struct SignedBy {
    ed25519::Bytes64 signature;
    ed25519::Bytes32 key;
};

struct PayloadDigests {
    std::uint64_t length = 0;               // bytes hashed
    std::optional<ed25519::Bytes32> sha256; // empty when hashing failed
    struct Challenge {
        ed25519::Bytes32 r;
        ed25519::Bytes32 key;
        std::optional<ed25519::Bytes32> k; // empty when hashing failed
    };
    std::optional<Challenge> challenge; // empty when no signature was followed
};

class StreamedDigest {
public:
    enum class Run { Inline, Behind };
    // Called on the hashing side before each slice it hashes (behind, by each hash's thread),
    // with what is stopped when the digest is dropped; lets a test hold the hashing where it
    // wants.
    using BeforeSlice = std::function<void(std::stop_token)>;

    StreamedDigest(std::optional<SignedBy> signed_by, Run run, BeforeSlice before_slice = {});
    ~StreamedDigest();
    StreamedDigest(StreamedDigest&&) noexcept;
    StreamedDigest& operator=(StreamedDigest&&) = delete;
    StreamedDigest(const StreamedDigest&) = delete;
    StreamedDigest& operator=(const StreamedDigest&) = delete;

    // `held` is every byte so far, the earlier ones unchanged; the new tail is hashed. A call
    // whose `held` is shorter than the last, or (Run::Behind) lies elsewhere, or that comes
    // after `finish`, is refused: false, and the digest is spoiled, so that `finish` reports
    // no hashes and the verification takes its own from the payload.
    bool take(std::span<const std::uint8_t> held);
    // Waits until everything taken is hashed. The digest is spent afterwards.
    PayloadDigests finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kestrix::net
