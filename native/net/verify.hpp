#pragma once
// Verification of a downloaded payload against its manifest: size, SHA-256, Ed25519.
#include "native/errors.hpp"
#include "native/net/manifest.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrix::net {

using PublicKey = std::array<std::uint8_t, 32>;

// The compiled-in release key as 64 hexadecimal characters, decoded pair by pair; a pair that
// is not hex gives ConfigError PubkeyCorrupt.
Release<PublicKey> decode_release_key(std::string_view hex);

Release<void> verify_payload(const PublicKey& key, const ReleaseManifest& manifest,
                             std::span<const std::uint8_t> payload);

} // namespace kestrix::net
