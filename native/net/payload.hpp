#pragma once
// A downloaded payload: one byte buffer, either reserved once for the size it is announced to
// have, or growing with realloc, which for large buffers remaps pages instead of copying them.
// Either way holding N bytes costs about N bytes: a reservation is address space only, and its
// pages are committed as the bytes arrive. No payload grows past the machine's memory.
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

    // Address space for `capacity` bytes at once (for the machine's memory when that is less),
    // so that the buffer never moves: it holds no more than that. False (and nothing changed)
    // when it cannot be had.
    bool reserve(std::size_t capacity);
    // Grows the capacity geometrically, never beyond `cap`; false when memory runs out, or
    // when the bytes would take the payload past its reservation or the machine's memory.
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
    std::size_t faulted_ = 0; // bytes from the start whose pages were asked for (and committed)
    std::size_t mapped_ = 0;  // the reservation's length; 0 when the buffer is malloc's
    std::optional<PayloadDigests> digests_;
};

} // namespace kestrix::net
