#include "streamed_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrix::net {

namespace {

// Both hashes go over one slice before the next, while it is still in cache. A dropped digest
// stops at the next slice.
constexpr std::size_t SLICE = 256 * 1024;

} // namespace

struct StreamedDigest::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha256{EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free};
    bool sha256_ok = false;
    std::optional<ed25519::Challenge> challenge;
    std::optional<SignedBy> signed_by;
    BeforeSlice before_slice;
    std::size_t hashed = 0; // the hashing side's own count
    bool refused = false;   // the feeder's own: a call broke the rules on `held`
    std::size_t taken = 0;  // the feeder's own: the length of the last `held`

    // Shared between the feeder and the thread of Run::Behind.
    std::mutex mutex;
    std::condition_variable_any wake;
    const std::uint8_t* data = nullptr;
    std::size_t published = 0;
    bool closed = false;
    std::jthread behind; // stopped when the digest is dropped or refuses a call

    void hash(const std::uint8_t* from, std::size_t count, const std::stop_token& stop) {
        for (std::size_t done = 0; done < count;) {
            if (stop.stop_requested()) {
                return;
            }
            if (before_slice) {
                before_slice(stop);
            }
            const std::size_t n = std::min(SLICE, count - done);
            if (sha256_ok) {
                sha256_ok = EVP_DigestUpdate(sha256.get(), from + done, n) == 1;
            }
            if (challenge) {
                challenge->absorb({from + done, n});
            }
            done += n;
            hashed += n;
        }
    }

    void follow(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        for (;;) {
            // A stop ends the wait whether or not there is more to hash.
            wake.wait(lock, stop, [&] { return closed || published > hashed; });
            if (stop.stop_requested() || published == hashed) {
                return;
            }
            const std::uint8_t* from = data + hashed;
            const std::size_t count = published - hashed;
            lock.unlock();
            hash(from, count, stop);
            lock.lock();
        }
    }

    // The hashing side stops where it is; nothing it has or will have counts.
    void refuse() {
        refused = true;
        behind.request_stop();
    }
};

StreamedDigest::StreamedDigest(std::optional<SignedBy> signed_by, Run run, BeforeSlice before_slice)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.sha256_ok = s.sha256 && EVP_DigestInit_ex(s.sha256.get(), EVP_sha256(), nullptr) == 1;
    if (signed_by) {
        s.challenge.emplace(signed_by->signature, signed_by->key);
        s.signed_by = signed_by;
    }
    s.before_slice = std::move(before_slice);
    if (run == Run::Behind) {
        s.behind = std::jthread([&s](std::stop_token stop) { s.follow(stop); });
    }
}

// The jthread asks its thread to stop and joins it.
StreamedDigest::~StreamedDigest() = default;

StreamedDigest::StreamedDigest(StreamedDigest&&) noexcept = default;

bool StreamedDigest::take(std::span<const std::uint8_t> held) {
    if (!state_ || state_->refused) {
        return false;
    }
    State& s = *state_;
    if (held.size() < s.taken) {
        s.refuse();
        return false;
    }
    if (!s.behind.joinable()) {
        s.hash(held.data() + s.taken, held.size() - s.taken, {});
        s.taken = held.size();
        return true;
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.data != nullptr && s.data != held.data()) {
            s.refuse();
            return false;
        }
        if (held.size() == s.published) {
            return true;
        }
        s.data = held.data();
        s.published = held.size();
    }
    s.taken = held.size();
    s.wake.notify_one();
    return true;
}

PayloadDigests StreamedDigest::finish() {
    State& s = *state_;
    if (s.behind.joinable()) {
        {
            std::lock_guard lock(s.mutex);
            s.closed = true;
        }
        s.wake.notify_one();
        s.behind.join();
    }
    PayloadDigests out;
    out.length = s.hashed;
    std::uint8_t digest[32];
    unsigned int length = 0;
    if (!s.refused && s.sha256_ok && EVP_DigestFinal_ex(s.sha256.get(), digest, &length) == 1 &&
        length == 32) {
        out.sha256.emplace();
        std::copy_n(digest, 32, out.sha256->begin());
    }
    if (s.challenge && s.signed_by) {
        PayloadDigests::Challenge c;
        std::copy_n(s.signed_by->signature.begin(), 32, c.r.begin());
        c.key = s.signed_by->key;
        if (!s.refused) {
            c.k = s.challenge->finish();
        }
        out.challenge = c;
    }
    state_.reset();
    return out;
}

} // namespace kestrix::net
