#include "payload.hpp"

#include "platform/os/os.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace kestrix::net {

namespace {

// Below this the buffer is small enough that faulting it in page by page does not matter.
constexpr std::size_t PREFAULT_FROM = 1 << 20;
// How far ahead of the bytes held pages are asked for at most: a payload that stops short of
// its announced size commits little more than it holds.
constexpr std::size_t PREFAULT_AHEAD = 32 << 20;

// A payload larger than the machine's memory could never be held; no address space for it.
std::size_t memory_size() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                                 : 0;
}

} // namespace

Payload::~Payload() {
    std::free(data_);
}

Payload::Payload(Payload&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), faulted_(std::exchange(other.faulted_, 0)),
      digests_(std::exchange(other.digests_, std::nullopt)) {}

Payload& Payload::operator=(Payload&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        faulted_ = std::exchange(other.faulted_, 0);
        digests_ = std::exchange(other.digests_, std::nullopt);
    }
    return *this;
}

bool Payload::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return true;
    }
    if (capacity > memory_size()) {
        return false;
    }
    auto* moved = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
    if (moved == nullptr) {
        return false;
    }
    data_ = moved;
    capacity_ = capacity;
    return true;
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
        data_ = moved;
        capacity_ = grown;
    }
    // The part ahead fills as chunks arrive; one request for its pages costs far less than a
    // fault per page.
    if (needed > faulted_) {
        const std::size_t from = std::max(faulted_, size_);
        const std::size_t window = std::min(std::max(needed, PREFAULT_FROM), PREFAULT_AHEAD);
        const std::size_t ahead = std::min(capacity_, needed + window);
        if (ahead - from >= PREFAULT_FROM) {
            os::prefault(data_ + from, ahead - from);
        }
        faulted_ = ahead;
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
    faulted_ = 0;
    digests_.reset();
}

} // namespace kestrix::net
