#pragma once
// A downloaded payload: one growing byte buffer. It grows with realloc, which for large
// buffers remaps pages instead of copying them, so holding N bytes costs about N bytes even
// while it grows.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrix::net {

class Payload {
public:
    Payload() = default;
    ~Payload();
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // Grows the capacity geometrically, never beyond `cap`; false when memory runs out.
    bool append(std::span<const std::uint8_t> bytes, std::size_t cap);
    void clear();

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace kestrix::net
