#pragma once
// Verification of a downloaded payload against its manifest: size, SHA-256, Ed25519.
#include "native/errors.hpp"
#include "native/net/manifest.hpp"
#include "native/net/payload.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrix::net {

using PublicKey = std::array<std::uint8_t, 32>;

// The compiled-in release key as 64 hexadecimal characters, decoded pair by pair; a pair that
// is not hex gives ConfigError PubkeyCorrupt.
Release<PublicKey> decode_release_key(std::string_view hex);

// Size, SHA-256 digest, Ed25519 signature, in that order; the first failure is the result.
Release<void> verify_payload(const PublicKey& key, const ReleaseManifest& manifest,
                             std::span<const std::uint8_t> payload);
// The same checks with the same results, taking the hashes the download made while the bytes
// arrived instead of hashing the payload again.
Release<void> verify_payload(const PublicKey& key, const ReleaseManifest& manifest,
                             const Payload& payload);

// What the download hashes the signature's challenge for: the key text decodes to a point and
// the manifest's signature is 128 hex characters with S below L. Empty otherwise: then nothing
// beyond SHA-256 is streamed, and the verification refuses as it would without it.
std::optional<SignedBy> signed_by(std::string_view key_hex, const ReleaseManifest& manifest);

} // namespace kestrix::net
