/*
 * Tests StreamedDigest, which hashes a payload as it grows. It yields the SHA-256 and, when a
 * signature and key are given, a challenge k over R, the key and the message. Each take call gets
 * the whole buffer so far, in the same place and never shorter, which streamed mimics with a
 * vector reserved to full size. Results are compared with one-shot hashing over many ways of
 * cutting the payload, both inline and on background threads. Hook-based tests show that each hash
 * runs on its own thread, that dropping a digest stops it within its current slice, and that
 * breaking the input rules is refused for good.
 */
#include "native/net/streamed_digest.hpp"
#include "support/signing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::net {
namespace {

using testing::bytes_of;
using testing::sha256_hex;
using testing::to_hex;

// The background hashing begins one hook call per this many bytes, so 16 * SLICE bytes make 16
// slices and sizes are chosen around multiples of it.
constexpr std::size_t SLICE = 256 * 1024; // the digest's own unit of work

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Adding i / 977 shifts the sequence every 977 bytes, so the bytes do not simply repeat
        // every 256.
        out[i] = static_cast<char>((i * 131 + i / 977) % 256);
    }
    return out;
}

// Piece sizes that add up to `size`, in order.
using Chunking = std::function<std::vector<std::size_t>(std::size_t size)>;

Chunking every(std::size_t piece) {
    return [piece](std::size_t size) {
        std::vector<std::size_t> out;
        // Pieces of the given size with a shorter last one; a size of 0 gives no pieces at all.
        for (std::size_t at = 0; at < size; at += piece) {
            out.push_back(std::min(piece, size - at));
        }
        return out;
    };
}

Chunking split_at(std::size_t first) {
    return [first](std::size_t size) {
        // Two pieces, either of which may be empty, as when first is 0 or at least size.
        return std::vector<std::size_t>{std::min(first, size), size - std::min(first, size)};
    };
}

std::vector<std::size_t> growing(std::size_t size) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0, n = 0; at < size; at += n) {
        // Piece k is k * 997 + 1 bytes, cut to what is left: 1, 998, 1995 and so on.
        n = std::min(size - at, out.size() * 997 + 1);
        out.push_back(n);
    }
    return out;
}

// Feeds the payload in the given pieces to a buffer that stays in place, as the download does.
PayloadDigests streamed(std::string_view payload, const std::vector<std::size_t>& pieces,
                        std::optional<SignedBy> signed_by, StreamedDigest::Run run) {
    std::vector<std::uint8_t> held;
    // Reserving the full size keeps the vector from reallocating, so each take sees the same data
    // pointer, which the digest requires.
    held.reserve(payload.size());
    StreamedDigest digest(signed_by, run);
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        held.insert(held.end(), payload.begin() + at, payload.begin() + at + n);
        at += n;
        // The whole buffer so far is passed, not just the new bytes.
        digest.take(held);
    }
    return digest.finish();
}

TEST(StreamedDigestTest, EqualsTheOneShotHashesHoweverThePiecesFall) {
    const testing::Signer signer;
    const ed25519::Bytes32 key = signer.public_key();
    const auto point = ed25519::decode_point(key);
    ASSERT_TRUE(point);

    struct Case {
        const char* name;
        std::size_t size;
        Chunking chunking;
    };
    // Sizes straddle SLICE, and splits fall one byte short of it and one past it, at byte 0, at
    // the last byte and early in the message, so partial units are carried across calls.
    const Case cases[] = {
        {"empty", 0, every(1)},
        {"one byte", 1, every(1)},
        {"whole at once", 3 * SLICE + 5, every(3 * SLICE + 5)},
        {"byte by byte", 4099, every(1)},
        {"odd pieces", 100003, every(7)},
        {"a piece short of the hashing unit", 2 * SLICE + 3, every(SLICE - 1)},
        {"a piece past the hashing unit", 2 * SLICE + 3, every(SLICE + 1)},
        {"growing pieces", SLICE + 12345, growing},
        {"first piece empty", 1000, split_at(0)},
        {"split inside R || A || M's first block", 1000, split_at(63)},
        {"split at a block edge", 1000, split_at(128)},
        {"split one byte before the end", 1000, split_at(999)},
    };
    for (auto run : {StreamedDigest::Run::Inline, StreamedDigest::Run::Behind}) {
        for (const auto& c : cases) {
            const std::string payload = pattern(c.size);
            const auto bytes = bytes_of(payload);
            const auto signature = signer.sign(bytes);
            const auto got = streamed(payload, c.chunking(c.size), SignedBy{signature, key}, run);
            const std::string name =
                std::string(c.name) + (run == StreamedDigest::Run::Behind ? " (behind)" : "");
            EXPECT_EQ(got.length, c.size) << name;
            ASSERT_TRUE(got.sha256) << name;
            EXPECT_EQ(to_hex(*got.sha256), sha256_hex(bytes)) << name;
            ASSERT_TRUE(got.challenge) << name;
            // The challenge keeps R, the first 32 bytes of the signature, and the signer's key
            // alongside k.
            EXPECT_EQ(to_hex(got.challenge->r), to_hex(std::span(signature).first(32))) << name;
            EXPECT_EQ(got.challenge->key, key) << name;
            ed25519::Challenge whole(signature, key);
            whole.absorb(bytes);
            // k must equal the challenge absorbed in one go, and verify_absorbed must accept the
            // signature with it.
            EXPECT_EQ(got.challenge->k, whole.finish()) << name;
            EXPECT_EQ(ed25519::verify_absorbed(*point, signature, got.challenge->k),
                      ed25519::Verdict::Verified)
                << name;
        }
    }
}

TEST(StreamedDigestTest, EverySplitOfASmallPayloadGivesTheSameHashes) {
    const testing::Signer signer;
    const std::string payload = pattern(300);
    const auto signature = signer.sign(bytes_of(payload));
    const SignedBy by{signature, signer.public_key()};
    const auto whole = streamed(payload, {300}, by, StreamedDigest::Run::Inline);
    for (std::size_t first = 0; first <= payload.size(); ++first) {
        // Three pieces: the first bytes, then a stretch growing by 37, then the rest; any piece
        // may be empty.
        for (std::size_t second = first; second <= payload.size(); second += 37) {
            const std::vector<std::size_t> pieces{first, second - first, payload.size() - second};
            const auto got = streamed(payload, pieces, by, StreamedDigest::Run::Inline);
            EXPECT_EQ(got.sha256, whole.sha256) << first << "+" << second;
            EXPECT_EQ(got.challenge->k, whole.challenge->k) << first << "+" << second;
        }
    }
}

TEST(StreamedDigestTest, WithoutASignatureOnlyTheDigestIsTaken) {
    const std::string payload = pattern(5000);
    for (auto run : {StreamedDigest::Run::Inline, StreamedDigest::Run::Behind}) {
        const auto got = streamed(payload, every(999)(payload.size()), std::nullopt, run);
        ASSERT_TRUE(got.sha256);
        EXPECT_EQ(to_hex(*got.sha256), sha256_hex(bytes_of(payload)));
        // No signature means no challenge at all, not an empty one.
        EXPECT_FALSE(got.challenge);
    }
}

TEST(StreamedDigestTest, ADigestDroppedMidwayStopsItsThread) {
    // Sixteen slices are handed over in one take with no finish; the test passes if destroying the
    // digest returns.
    const std::string payload = pattern(4 << 20);
    std::vector<std::uint8_t> held(payload.begin(), payload.end());
    const testing::Signer signer;
    // The signature is over "x", not the payload; only the hashing is under test here, not the
    // verdict.
    StreamedDigest digest(SignedBy{signer.sign(bytes_of("x")), signer.public_key()},
                          StreamedDigest::Run::Behind);
    digest.take(held);
    // Destroyed with hashing still to do, as when a download fails: its thread is stopped and
    // joined before the buffer goes.
}

TEST(StreamedDigestTest, ADroppedDigestStopsWithinTheSliceItIsHashing) {
    const std::vector<std::uint8_t> held(16 * SLICE, 7);
    const testing::Signer signer;
    std::mutex mutex;
    std::condition_variable_any changed;
    int begun = 0; // slices the hashing set out on, both digests together
    {
        StreamedDigest digest(SignedBy{signer.sign(bytes_of("x")), signer.public_key()},
                              StreamedDigest::Run::Behind, [&](std::stop_token stop) {
                                  std::unique_lock lock(mutex);
                                  ++begun;
                                  changed.notify_all();
                                  if (begun >= 2) {
                                      // Held here until the digest is dropped.
                                      changed.wait(lock, stop, [] { return false; });
                                  }
                              });
        ASSERT_TRUE(digest.take(held));
        // The first slice of one digest passed, then each digest held in one.
        std::unique_lock lock(mutex);
        // Whatever order the threads run in, one slice begins unblocked and each hash then blocks
        // in its next hook call, so exactly three calls are made.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return begun == 3; }))
            << "the two hashes are not held each in a slice of its own; " << begun
            << " slices begun";
    }
    // The threads are joined by now, so begun is read without the lock; a fourth call would mean
    // hashing went on after the stop.
    EXPECT_EQ(begun, 3) << "the hashing went on after its digest was dropped";
}

// The download waits for the slower hash alone: a hash that is held holds nothing of the
// other's.
TEST(StreamedDigestTest, EachHashFollowsTheBytesOnAThreadOfItsOwn) {
    const std::vector<std::uint8_t> held(16 * SLICE, 7);
    const testing::Signer signer;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::map<std::thread::id, int> begun; // slices set out on, by the thread that hashes them
    std::optional<std::thread::id> stalled;
    StreamedDigest digest(SignedBy{signer.sign(bytes_of("x")), signer.public_key()},
                          StreamedDigest::Run::Behind, [&](std::stop_token stop) {
                              std::unique_lock lock(mutex);
                              const auto self = std::this_thread::get_id();
                              ++begun[self];
                              changed.notify_all();
                              // The first thread to reach the hook is marked stalled and blocks in
                              // its first slice, so it never starts another.
                              if (!stalled) {
                                  stalled = self;
                              }
                              if (self == *stalled) {
                                  // The first hash to set out stays in its first slice until the
                                  // digest goes.
                                  changed.wait(lock, stop, [] { return false; });
                              }
                          });
    ASSERT_TRUE(digest.take(held));
    std::unique_lock lock(mutex);
    // The other hash must begin all 16 slices on its own thread while the stalled one holds its
    // first.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return std::any_of(begun.begin(), begun.end(), [&](const auto& entry) {
            return entry.first != *stalled && entry.second == 16;
        });
    })) << "the other hash did not go over the whole payload while one was held";
    EXPECT_EQ(begun[*stalled], 1);
}

TEST(StreamedDigestTest, ACallThatBreaksTheRulesOnItsInputIsRefused) {
    const testing::Signer signer;
    const std::string payload = pattern(3 * SLICE);
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    const std::vector<std::uint8_t> elsewhere = bytes;
    const std::span<const std::uint8_t> whole(bytes);
    using Run = StreamedDigest::Run;
    struct Case {
        const char* name;
        Run run;
        // Each list's last span breaks a rule: it is shorter than the one before, empty after
        // bytes, or in another buffer, even one of the same length.
        std::vector<std::span<const std::uint8_t>> calls; // the last is refused
    };
    const Case cases[] = {
        {"shorter than the last", Run::Inline, {whole.first(2 * SLICE), whole.first(SLICE)}},
        {"shorter than the last", Run::Behind, {whole.first(2 * SLICE), whole.first(SLICE)}},
        {"empty after bytes", Run::Inline, {whole.first(10), whole.first(0)}},
        {"moved", Run::Behind, {whole.first(SLICE), std::span(elsewhere).first(2 * SLICE)}},
        {"moved, as long as before",
         Run::Behind,
         {whole.first(SLICE), std::span(elsewhere).first(SLICE)}},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.name) + (c.run == Run::Behind ? " (behind)" : " (inline)");
        StreamedDigest digest(SignedBy{signer.sign(bytes), signer.public_key()}, c.run);
        for (std::size_t i = 0; i + 1 < c.calls.size(); ++i) {
            ASSERT_TRUE(digest.take(c.calls[i])) << name;
        }
        EXPECT_FALSE(digest.take(c.calls.back())) << name;
        // A refused digest stays refused, whatever follows.
        EXPECT_FALSE(digest.take(whole)) << name;
        // After a refusal, finish gives no SHA-256 and a challenge with no k, so neither result
        // can be used.
        const auto got = digest.finish();
        EXPECT_FALSE(got.sha256) << name;
        ASSERT_TRUE(got.challenge) << name;
        EXPECT_FALSE(got.challenge->k) << name;
        // finish also ends the digest, so a take after it is refused.
        EXPECT_FALSE(digest.take(whole)) << name << ": a call after finish";
    }
}

} // namespace
} // namespace kestrix::net
