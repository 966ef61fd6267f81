#include "streamed_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrix::net {

namespace {

// Both hashes go over one slice before the next, while it is still in cache.
constexpr std::size_t SLICE = 256 * 1024;

} // namespace

struct StreamedDigest::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha256{EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free};
    bool sha256_ok = false;
    std::optional<ed25519::Challenge> challenge;
    std::optional<SignedBy> signed_by;
    std::size_t hashed = 0; // the hashing side's own count

    // Shared between the feeder and the thread of Run::Behind.
    std::mutex mutex;
    std::condition_variable wake;
    const std::uint8_t* data = nullptr;
    std::size_t published = 0;
    bool closed = false;
    bool abandoned = false;
    std::thread behind;

    void hash(const std::uint8_t* from, std::size_t count) {
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(SLICE, count - done);
            if (sha256_ok) {
                sha256_ok = EVP_DigestUpdate(sha256.get(), from + done, n) == 1;
            }
            if (challenge) {
                challenge->absorb({from + done, n});
            }
            done += n;
        }
        hashed += count;
    }

    void follow() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return abandoned || closed || published > hashed; });
            if (abandoned || (closed && published == hashed)) {
                return;
            }
            const std::uint8_t* from = data + hashed;
            const std::size_t count = published - hashed;
            lock.unlock();
            hash(from, count);
            lock.lock();
        }
    }
};

StreamedDigest::StreamedDigest(std::optional<SignedBy> signed_by, Run run)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.sha256_ok = s.sha256 && EVP_DigestInit_ex(s.sha256.get(), EVP_sha256(), nullptr) == 1;
    if (signed_by) {
        s.challenge.emplace(signed_by->signature, signed_by->key);
        s.signed_by = signed_by;
    }
    if (run == Run::Behind) {
        s.behind = std::thread([&s] { s.follow(); });
    }
}

StreamedDigest::~StreamedDigest() {
    if (state_ && state_->behind.joinable()) {
        {
            std::lock_guard lock(state_->mutex);
            state_->abandoned = true;
        }
        state_->wake.notify_one();
        state_->behind.join();
    }
}

StreamedDigest::StreamedDigest(StreamedDigest&&) noexcept = default;

void StreamedDigest::take(std::span<const std::uint8_t> held) {
    State& s = *state_;
    if (!s.behind.joinable()) {
        s.hash(held.data() + s.hashed, held.size() - s.hashed);
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        if (held.size() == s.published) {
            return;
        }
        assert(s.data == nullptr || s.data == held.data());
        s.data = held.data();
        s.published = held.size();
    }
    s.wake.notify_one();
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
    if (s.sha256_ok && EVP_DigestFinal_ex(s.sha256.get(), digest, &length) == 1 && length == 32) {
        out.sha256.emplace();
        std::copy_n(digest, 32, out.sha256->begin());
    }
    if (s.challenge && s.signed_by) {
        PayloadDigests::Challenge c;
        std::copy_n(s.signed_by->signature.begin(), 32, c.r.begin());
        c.key = s.signed_by->key;
        c.k = s.challenge->finish();
        out.challenge = c;
    }
    state_.reset();
    return out;
}

} // namespace kestrix::net
