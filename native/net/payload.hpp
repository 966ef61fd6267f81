#pragma once
// A downloaded payload: one byte buffer, either reserved once for the size it is announced to
// have, or growing with realloc, which for large buffers remaps pages instead of copying them.
// Either way holding N bytes costs about N bytes: pages are committed as the bytes arrive.
#include "native/net/streamed_digest.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kestrix::net {

class Payload {
public:
    Payload() = default;
    ~Payload();
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // Address space for `capacity` bytes at once, so that the buffer never moves while it holds
    // at most that much; false (and nothing changed) when it cannot be had.
    bool reserve(std::size_t capacity);
    // Grows the capacity geometrically, never beyond `cap`; false when memory runs out.
    bool append(std::span<const std::uint8_t> bytes, std::size_t cap);
    void clear();

    // The hashes taken while the bytes arrived, for the verification.
    const std::optional<PayloadDigests>& digests() const { return digests_; }
    void keep_digests(PayloadDigests digests) { digests_ = std::move(digests); }

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t faulted_ = 0; // bytes from the start whose pages were asked for
    std::optional<PayloadDigests> digests_;
};

} // namespace kestrix::net
