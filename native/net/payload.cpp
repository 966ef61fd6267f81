#include "payload.hpp"

#include "platform/os/os.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kestrix::net {

namespace {

// Below this the buffer is small enough that faulting it in page by page does not matter.
constexpr std::size_t PREFAULT_FROM = 1 << 20;

} // namespace

Payload::~Payload() {
    std::free(data_);
}

Payload::Payload(Payload&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Payload& Payload::operator=(Payload&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool Payload::append(std::span<const std::uint8_t> bytes, std::size_t cap) {
    if (bytes.empty()) {
        return true;
    }
    std::size_t needed = size_ + bytes.size();
    if (needed > capacity_) {
        std::size_t grown =
            std::max(needed, std::min(cap, std::max<std::size_t>(capacity_ * 2, 64 * 1024)));
        auto* moved = static_cast<std::uint8_t*>(std::realloc(data_, grown));
        if (moved == nullptr) {
            return false;
        }
        // The grown part fills as chunks arrive; one request for its pages costs far less
        // than a fault per page.
        if (grown - size_ >= PREFAULT_FROM) {
            os::prefault(moved + size_, grown - size_);
        }
        data_ = moved;
        capacity_ = grown;
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ = needed;
    return true;
}

void Payload::clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

} // namespace kestrix::net
