// The payload's buffer: where it lies while it fills, and where it stops.
#include "native/net/payload.hpp"

#include "support/pretended_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrix::net {
namespace {

using testing::PretendedMemory;

// 64 MiB of pretended memory holds exactly 64 pieces of 1 MiB.
constexpr std::size_t MEMORY = 64 << 20;
constexpr std::size_t PIECE = 1 << 20;
// 2^62 bytes, used both as the reservation asked for and as the cap, so only the pretended memory
// limits the buffer.
constexpr std::size_t FAR_PAST_ANY_MEMORY = std::size_t{1} << 62;

std::vector<std::uint8_t> piece(std::size_t index) {
    // Every byte of piece i is i * 7 + 1 cut to a byte, so pieces can be told apart when read
    // back.
    return std::vector<std::uint8_t>(PIECE, static_cast<std::uint8_t>(index * 7 + 1));
}

// Appends pieces until the buffer refuses one, or until twice the machine's memory; the
// number of bytes it took.
std::size_t fill(Payload& payload, std::size_t cap) {
    // The 2 * MEMORY bound ends the loop if the buffer never refuses.
    for (std::size_t i = 0; payload.size() < 2 * MEMORY; ++i) {
        if (!payload.append(piece(i), cap)) {
            break;
        }
    }
    return payload.size();
}

TEST(PayloadTest, AReservationPastTheMachinesMemoryIsCutToItAndNeverMoves) {
    const PretendedMemory pretended(MEMORY);
    Payload payload;
    // reserve must succeed by taking less than it was asked for, and the pointer must then stay
    // the same through all 64 MiB.
    ASSERT_TRUE(payload.reserve(FAR_PAST_ANY_MEMORY)) << "nothing was reserved";
    ASSERT_TRUE(payload.append(piece(0), FAR_PAST_ANY_MEMORY));
    const std::uint8_t* at = payload.data();
    for (std::size_t i = 1; payload.size() < MEMORY; ++i) {
        ASSERT_TRUE(payload.append(piece(i), FAR_PAST_ANY_MEMORY)) << "at " << payload.size();
        ASSERT_EQ(payload.data(), at) << "the buffer moved at " << payload.size();
    }
    // One byte past MEMORY is refused, and the size stays at exactly MEMORY.
    EXPECT_FALSE(payload.append(std::vector<std::uint8_t>(1, 0), FAR_PAST_ANY_MEMORY))
        << "the reservation held more than the machine's memory";
    EXPECT_EQ(payload.size(), MEMORY);
    EXPECT_EQ(payload.data(), at);
    for (std::size_t i = 0; i < MEMORY / PIECE; ++i) {
        // The last byte of each piece shows that every piece landed whole and in order.
        ASSERT_EQ(payload.data()[i * PIECE + PIECE - 1], piece(i)[0]) << "piece " << i;
    }
}

// What the download falls back on when no reservation can be had.
TEST(PayloadTest, AGrowingBufferStopsAtTheMachinesMemory) {
    const PretendedMemory pretended(MEMORY);
    Payload payload;
    EXPECT_EQ(fill(payload, FAR_PAST_ANY_MEMORY), MEMORY);
    for (std::size_t i = 0; i < MEMORY / PIECE; ++i) {
        ASSERT_EQ(payload.data()[i * PIECE], piece(i)[0]) << "piece " << i;
    }
}

TEST(PayloadTest, AReservationMadeAfterBytesAreHeldKeepsThem) {
    Payload payload;
    std::vector<std::uint8_t> sent;
    // 3 × 100001 = 300003 bytes are held before reserving, so the reservation must carry them
    // over.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> bytes(100001, static_cast<std::uint8_t>(i + 1));
        ASSERT_TRUE(payload.append(bytes, SIZE_MAX));
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(payload.reserve(8 * PIECE));
    const std::uint8_t* at = payload.data();
    ASSERT_EQ(std::vector<std::uint8_t>(payload.bytes().begin(), payload.bytes().end()), sent);
    // Seven more pieces fit, bringing the total to 7640035 bytes within the 8 MiB reserved; an
    // eighth would pass it.
    for (std::size_t i = 0; sent.size() + PIECE <= 8 * PIECE; ++i) {
        const auto more = piece(i);
        ASSERT_TRUE(payload.append(more, SIZE_MAX)) << "at " << payload.size();
        sent.insert(sent.end(), more.begin(), more.end());
    }
    EXPECT_EQ(payload.data(), at) << "the reserved buffer moved";
    EXPECT_EQ(std::vector<std::uint8_t>(payload.bytes().begin(), payload.bytes().end()), sent);
}

} // namespace
} // namespace kestrix::net
