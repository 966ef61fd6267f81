#pragma once
// Ed25519 verification in the cofactorless form the release check needs: S must be below the
// group order, the key's y is taken mod p (an x of 0 with the sign bit set is accepted), the
// key is hashed exactly as given, and R is only ever compared as bytes. OpenSSL's verifier
// answers yes or no under stricter rules, so the curve arithmetic lives here; the hashes still
// come from OpenSSL. Everything works on public data, so nothing needs to run in constant time.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kestrix::net::ed25519 {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// An element of the field mod 2^255-19, five limbs of 51 bits.
using Field = std::array<std::uint64_t, 5>;

// A curve point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
    Field x, y, z, t;
};

// The 32-byte encoding read as a point; empty when no x solves the curve equation.
std::optional<Point> decode_point(const Bytes32& bytes);
// The canonical 32-byte encoding.
Bytes32 encode_point(const Point& point);

Point identity();
Point base_point();
Point add(const Point& a, const Point& b);
Point negate(const Point& p);
// [scalar]P for a little-endian scalar of 256 bits.
Point multiply(const Bytes32& scalar, const Point& p);

// Whether the little-endian scalar is below the order L of the base point's group.
bool scalar_below_order(const Bytes32& scalar);

// HashUnavailable: OpenSSL could not hash (out of memory); the signature does not count.
enum class Verdict { Verified, ScalarTooLarge, EquationFails, HashUnavailable };

// k = SHA-512(R || A || M) mod L, with R and A taken when it is made and the message absorbed
// in pieces of any size as it arrives; the pieces' boundaries do not change k.
class Challenge {
public:
    Challenge(const Bytes64& signature, const Bytes32& key_bytes);
    ~Challenge();
    Challenge(Challenge&& other) noexcept;
    Challenge& operator=(Challenge&& other) noexcept;
    Challenge(const Challenge&) = delete;
    Challenge& operator=(const Challenge&) = delete;

    void absorb(std::span<const std::uint8_t> piece);
    // Little-endian; empty when OpenSSL failed at any step. Absorbs nothing afterwards.
    std::optional<Bytes32> finish();

private:
    struct Digest;
    std::unique_ptr<Digest> digest_;
};

// Checks S below L first, then hashes R, the key bytes and the message with SHA-512 and
// compares the encoding of [S]B - [k]A with R. `key` must be the decoding of `key_bytes`.
Verdict verify(const Bytes32& key_bytes, const Point& key, const Bytes64& signature,
               std::span<const std::uint8_t> message);

// What is left of `verify` once the message has been absorbed: S below L, then the group
// equation. `k` is the finished Challenge of this signature and the key's bytes (empty when
// hashing failed).
Verdict verify_absorbed(const Point& key, const Bytes64& signature,
                        const std::optional<Bytes32>& k);

} // namespace kestrix::net::ed25519
