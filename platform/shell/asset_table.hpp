#pragma once
// The page's files as one read-only table compiled into the executable. Each entry holds one
// complete Brotli stream; `get` decodes it anew on every call and keeps no decoded copy, so the
// table is immutable and every operation may run on any thread at the same time.
//
// The build tool (tools/bundle) places the keys in a hash-and-displace perfect hash: the first
// hash picks a bucket, the bucket's displacement seeds the second hash, which picks the one slot
// whose entry is then compared byte for byte. Both sides share `asset_key_hash` below.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::assets {

struct Entry {
    std::string_view path;                // begins with "/", compared whole and case-sensitively
    std::span<const std::uint8_t> stored; // one Brotli stream
};

struct PageScriptHash {
    std::string_view page;
    std::string_view hash;
};

struct Table {
    std::span<const Entry> entries;
    std::span<const std::uint32_t> displacements; // one per bucket
    std::span<const std::uint16_t> slots;         // slot -> index into `entries`
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageScriptHash> page_script_hashes;

    // The entry stored under exactly `path`, or null.
    const Entry* find(std::string_view path) const noexcept;
    // The decoded file, or none when `path` is not a key or its stream does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    std::span<const Entry> list() const noexcept { return entries; }
    // The global hashes followed by those of `page`.
    std::vector<std::string> script_hashes(std::string_view page) const;
};

// The table generated at build time from the page folder.
const Table& embedded();

// Decodes one complete Brotli stream; none for a truncated or corrupt stream, or for bytes
// left over after its end.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stored);

// FNV-1a over the key, seeded, then a final avalanche so that the low bits serve as an index.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (const char c : key) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

} // namespace kestrix::assets
