#include "streamed_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrix::net {

namespace {

// The unit of work: a dropped digest stops at the next slice. A thread that hashes behind is
// woken for every chunk: waiting for a slice edge instead left the slower hash tens of
// milliseconds behind the last byte.
constexpr std::size_t SLICE = 256 * 1024;

// The two hashes, each followed on its own.
enum Lane : std::size_t { Sha256 = 0, Sha512 = 1 };

} // namespace

struct StreamedDigest::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha256{EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free};
    bool sha256_ok = false;
    std::optional<ed25519::Challenge> challenge;
    std::optional<SignedBy> signed_by;
    BeforeSlice before_slice;
    // Each lane's own count, written only by the thread that hashes it (the feeder's, inline).
    std::array<std::size_t, 2> hashed{};
    bool refused = false;  // the feeder's own: a call broke the rules on `held`
    std::size_t taken = 0; // the feeder's own: the length of the last `held`

    // Shared between the feeder and the threads of Run::Behind.
    std::mutex mutex;
    std::condition_variable_any wake;
    const std::uint8_t* data = nullptr;
    std::size_t published = 0;
    bool closed = false;
    // One per hash, so that the slower one alone sets the pace; stopped when the digest is
    // dropped or refuses a call.
    std::array<std::jthread, 2> behind;

    void absorb(Lane lane, const std::uint8_t* from, std::size_t n) {
        if (lane == Sha256) {
            if (sha256_ok) {
                sha256_ok = EVP_DigestUpdate(sha256.get(), from, n) == 1;
            }
        } else if (challenge) {
            challenge->absorb({from, n});
        }
    }

    // Inline, both lanes go over one slice before the next, while it is still in cache.
    template <std::size_t N>
    void hash(const std::array<Lane, N>& lanes, const std::uint8_t* from, std::size_t count,
              const std::stop_token& stop) {
        for (std::size_t done = 0; done < count;) {
            if (stop.stop_requested()) {
                return;
            }
            if (before_slice) {
                before_slice(stop);
            }
            const std::size_t n = std::min(SLICE, count - done);
            for (Lane lane : lanes) {
                absorb(lane, from + done, n);
                hashed[lane] += n;
            }
            done += n;
        }
    }

    void follow(Lane lane, const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        for (;;) {
            // A stop ends the wait whether or not there is more to hash.
            wake.wait(lock, stop, [&] { return closed || published > hashed[lane]; });
            if (stop.stop_requested() || published == hashed[lane]) {
                return;
            }
            const std::uint8_t* from = data + hashed[lane];
            const std::size_t count = published - hashed[lane];
            lock.unlock();
            hash(std::array{lane}, from, count, stop);
            lock.lock();
        }
    }

    // The hashing side stops where it is; nothing it has or will have counts.
    void refuse() {
        refused = true;
        for (auto& thread : behind) {
            thread.request_stop();
        }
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
        s.behind[Sha256] = std::jthread([&s](std::stop_token stop) { s.follow(Sha256, stop); });
        if (s.challenge) {
            s.behind[Sha512] = std::jthread([&s](std::stop_token stop) { s.follow(Sha512, stop); });
        }
    }
}

// Each jthread asks its thread to stop and joins it.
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
    if (!s.behind[Sha256].joinable()) {
        s.hash(std::array{Sha256, Sha512}, held.data() + s.taken, held.size() - s.taken, {});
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
    s.wake.notify_all();
    return true;
}

PayloadDigests StreamedDigest::finish() {
    State& s = *state_;
    if (s.behind[Sha256].joinable()) {
        {
            std::lock_guard lock(s.mutex);
            s.closed = true;
        }
        s.wake.notify_all();
        for (auto& thread : s.behind) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    PayloadDigests out;
    out.length = s.hashed[Sha256];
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
        if (!s.refused && s.hashed[Sha512] == s.hashed[Sha256]) {
            c.k = s.challenge->finish();
        }
        out.challenge = c;
    }
    state_.reset();
    return out;
}

} // namespace kestrix::net
