#include "payload.hpp"

#include "platform/os/os.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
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

// A payload larger than the machine's memory could never be held; it is refused before that.
std::size_t memory_size() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                                 : SIZE_MAX;
}

std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void release(std::uint8_t* data, std::size_t mapped) {
    if (mapped != 0) {
        ::munmap(data, mapped);
    } else {
        std::free(data);
    }
}

} // namespace

Payload::~Payload() {
    release(data_, mapped_);
}

Payload::Payload(Payload&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), faulted_(std::exchange(other.faulted_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      digests_(std::exchange(other.digests_, std::nullopt)) {}

Payload& Payload::operator=(Payload&& other) noexcept {
    if (this != &other) {
        release(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        faulted_ = std::exchange(other.faulted_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        digests_ = std::exchange(other.digests_, std::nullopt);
    }
    return *this;
}

bool Payload::reserve(std::size_t capacity) {
    capacity = std::min(capacity, memory_size());
    if (capacity <= capacity_) {
        return true;
    }
    // Address space only: the pages count against the machine's memory once they are made
    // writable, as the bytes arrive.
    const std::size_t length = page_rounded(capacity);
    void* mapped = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    auto* data = static_cast<std::uint8_t*>(mapped);
    const std::size_t held = page_rounded(size_);
    if (held != 0) {
        if (::mprotect(data, held, PROT_READ | PROT_WRITE) != 0) {
            ::munmap(data, length);
            return false;
        }
        std::memcpy(data, data_, size_);
    }
    release(data_, mapped_);
    data_ = data;
    capacity_ = capacity;
    faulted_ = held;
    mapped_ = length;
    return true;
}

bool Payload::append(std::span<const std::uint8_t> bytes, std::size_t cap) {
    if (bytes.empty()) {
        return true;
    }
    std::size_t needed = size_ + bytes.size();
    if (needed > capacity_) {
        // A reservation never moves, so it is never outgrown.
        const std::size_t most = mapped_ != 0 ? 0 : memory_size();
        if (needed > most) {
            return false;
        }
        std::size_t grown = std::max(
            needed, std::min({cap, most, std::max<std::size_t>(capacity_ * 2, 64 * 1024)}));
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
        std::size_t ahead = std::min(capacity_, needed + window);
        if (mapped_ != 0) {
            ahead = std::min(page_rounded(ahead), mapped_);
            if (::mprotect(data_ + faulted_, ahead - faulted_, PROT_READ | PROT_WRITE) != 0) {
                return false;
            }
        }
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
    release(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    faulted_ = 0;
    mapped_ = 0;
    digests_.reset();
}

} // namespace kestrix::net
