#include "ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace kestrix::net::ed25519 {

namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr u64 MASK51 = (u64(1) << 51) - 1;

// Limbs stay below 2^52 between operations (every operation ends with a carry pass), which
// keeps the products of `mul` well inside 128 bits and `sub` free of underflow.
Field carry(Field a) {
    for (int i = 0; i < 4; ++i) {
        a[i + 1] += a[i] >> 51;
        a[i] &= MASK51;
    }
    a[0] += 19 * (a[4] >> 51);
    a[4] &= MASK51;
    return a;
}

Field fe(u64 small) {
    return {small, 0, 0, 0, 0};
}

Field add(const Field& a, const Field& b) {
    Field r;
    for (int i = 0; i < 5; ++i) {
        r[i] = a[i] + b[i];
    }
    return carry(r);
}

// a - b computed as a + 4p - b, so that no limb goes below zero.
Field sub(const Field& a, const Field& b) {
    constexpr u64 P4_0 = 4 * (MASK51 - 18);
    constexpr u64 P4_N = 4 * MASK51;
    Field r;
    r[0] = a[0] + P4_0 - b[0];
    for (int i = 1; i < 5; ++i) {
        r[i] = a[i] + P4_N - b[i];
    }
    return carry(r);
}

Field neg(const Field& a) {
    return sub(fe(0), a);
}

Field mul(const Field& a, const Field& b) {
    const u64 b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
    u128 r[5];
    r[0] =
        u128(a[0]) * b[0] + u128(a[1]) * b4 + u128(a[2]) * b3 + u128(a[3]) * b2 + u128(a[4]) * b1;
    r[1] =
        u128(a[0]) * b[1] + u128(a[1]) * b[0] + u128(a[2]) * b4 + u128(a[3]) * b3 + u128(a[4]) * b2;
    r[2] = u128(a[0]) * b[2] + u128(a[1]) * b[1] + u128(a[2]) * b[0] + u128(a[3]) * b4 +
           u128(a[4]) * b3;
    r[3] = u128(a[0]) * b[3] + u128(a[1]) * b[2] + u128(a[2]) * b[1] + u128(a[3]) * b[0] +
           u128(a[4]) * b4;
    r[4] = u128(a[0]) * b[4] + u128(a[1]) * b[3] + u128(a[2]) * b[2] + u128(a[3]) * b[1] +
           u128(a[4]) * b[0];
    for (int i = 0; i < 4; ++i) {
        r[i + 1] += r[i] >> 51;
        r[i] &= MASK51;
    }
    r[0] += 19 * (r[4] >> 51);
    r[4] &= MASK51;
    r[1] += r[0] >> 51;
    r[0] &= MASK51;
    return {u64(r[0]), u64(r[1]), u64(r[2]), u64(r[3]), u64(r[4])};
}

Field square(const Field& a) {
    return mul(a, a);
}

// a^e for a little-endian exponent, square and multiply from the top bit down.
Field power(const Field& a, const Bytes32& e) {
    Field r = fe(1);
    for (int bit = 255; bit >= 0; --bit) {
        r = square(r);
        if ((e[bit / 8] >> (bit % 8)) & 1) {
            r = mul(r, a);
        }
    }
    return r;
}

u64 load64(const std::uint8_t* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Bit 255 is dropped; a value of p or above is kept as it is and behaves as its residue.
Field from_bytes(const Bytes32& s) {
    return {load64(&s[0]) & MASK51, (load64(&s[6]) >> 3) & MASK51, (load64(&s[12]) >> 6) & MASK51,
            (load64(&s[19]) >> 1) & MASK51, (load64(&s[24]) >> 12) & MASK51};
}

// The canonical encoding, the residue in [0, p).
Bytes32 to_bytes(const Field& a) {
    Field t = carry(carry(a));
    // Now t < 2^255 with every limb below 2^51. Adding 19 carries out of bit 255 exactly
    // when t >= p, and that carry is how many times p is to be taken away.
    u64 q = (t[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i) {
        q = (t[i] + q) >> 51;
    }
    t[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        t[i + 1] += t[i] >> 51;
        t[i] &= MASK51;
    }
    t[4] &= MASK51;

    Bytes32 out{};
    const u64 words[4] = {t[0] | (t[1] << 51), (t[1] >> 13) | (t[2] << 38),
                          (t[2] >> 26) | (t[3] << 25), (t[3] >> 39) | (t[4] << 12)};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 8; ++i) {
            out[w * 8 + i] = std::uint8_t(words[w] >> (8 * i));
        }
    }
    return out;
}

bool equal(const Field& a, const Field& b) {
    return to_bytes(a) == to_bytes(b);
}
bool is_negative(const Field& a) {
    return to_bytes(a)[0] & 1;
}

// The curve constant d = -121665/121666 and a square root of -1, both little-endian.
constexpr Bytes32 D_BYTES = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                             0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                             0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
constexpr Bytes32 SQRT_M1_BYTES = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                   0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                   0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};
// The order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Bytes32 ORDER_BYTES = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
// The exponents p - 2 (inversion) and (p - 5) / 8 (square roots), little-endian.
constexpr Bytes32 P_MINUS_2 = {0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr Bytes32 P_MINUS_5_OVER_8 = {
    0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
// The base point's encoding: y = 4/5, x even.
constexpr Bytes32 BASE_BYTES = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

const Field& curve_d() {
    static const Field d = from_bytes(D_BYTES);
    return d;
}

Field invert(const Field& a) {
    return power(a, P_MINUS_2);
}

bool bit(const Bytes32& s, int i) {
    return (s[i / 8] >> (i % 8)) & 1;
}

Bytes32 scalar_s(const Bytes64& signature) {
    Bytes32 s;
    std::copy_n(signature.begin() + 32, 32, s.begin());
    return s;
}

} // namespace

std::optional<Point> decode_point(const Bytes32& bytes) {
    const Field y = from_bytes(bytes);
    const bool sign = bytes[31] >> 7;
    const Field one = fe(1);
    const Field y2 = square(y);
    const Field u = sub(y2, one);
    const Field v = add(mul(curve_d(), y2), one);

    // x = u v^3 (u v^7)^((p-5)/8) is a square root of u/v when one exists, up to a factor
    // of sqrt(-1).
    const Field v3 = mul(square(v), v);
    const Field v7 = mul(square(v3), v);
    Field x = mul(mul(u, v3), power(mul(u, v7), P_MINUS_5_OVER_8));
    const Field vx2 = mul(v, square(x));
    if (!equal(vx2, u)) {
        if (!equal(vx2, neg(u))) {
            return std::nullopt;
        }
        x = mul(x, from_bytes(SQRT_M1_BYTES));
    }
    // With x = 0 the sign bit cannot be honoured; such a key is accepted as x = 0.
    if (is_negative(x) != sign) {
        x = neg(x);
    }
    return Point{x, y, one, mul(x, y)};
}

Bytes32 encode_point(const Point& point) {
    const Field z_inverse = invert(point.z);
    Bytes32 out = to_bytes(mul(point.y, z_inverse));
    if (is_negative(mul(point.x, z_inverse))) {
        out[31] |= 0x80;
    }
    return out;
}

Point identity() {
    return {fe(0), fe(1), fe(1), fe(0)};
}

Point base_point() {
    static const Point base = *decode_point(BASE_BYTES);
    return base;
}

// The unified addition for a = -1; complete on this curve, so it also doubles and takes the
// identity.
Point add(const Point& p, const Point& q) {
    static const Field two_d = add(curve_d(), curve_d());
    const Field a = mul(sub(p.y, p.x), sub(q.y, q.x));
    const Field b = mul(add(p.y, p.x), add(q.y, q.x));
    const Field c = mul(mul(p.t, two_d), q.t);
    const Field d = mul(add(p.z, p.z), q.z);
    const Field e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
    return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point negate(const Point& p) {
    return {neg(p.x), p.y, p.z, neg(p.t)};
}

Point multiply(const Bytes32& scalar, const Point& p) {
    Point r = identity();
    for (int i = 255; i >= 0; --i) {
        r = add(r, r);
        if (bit(scalar, i)) {
            r = add(r, p);
        }
    }
    return r;
}

bool scalar_below_order(const Bytes32& scalar) {
    for (int i = 31; i >= 0; --i) {
        if (scalar[i] != ORDER_BYTES[i]) {
            return scalar[i] < ORDER_BYTES[i];
        }
    }
    return false;
}

struct Challenge::Digest {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool ok = false;
};

Challenge::Challenge(const Bytes64& signature, const Bytes32& key_bytes)
    : digest_(std::make_unique<Digest>()) {
    EVP_MD_CTX* md = digest_->md.get();
    digest_->ok = md && EVP_DigestInit_ex(md, EVP_sha512(), nullptr) == 1 &&
                  EVP_DigestUpdate(md, signature.data(), 32) == 1 &&
                  EVP_DigestUpdate(md, key_bytes.data(), key_bytes.size()) == 1;
}

Challenge::~Challenge() = default;
Challenge::Challenge(Challenge&& other) noexcept = default;
Challenge& Challenge::operator=(Challenge&& other) noexcept = default;

void Challenge::absorb(std::span<const std::uint8_t> piece) {
    if (digest_ && digest_->ok && !piece.empty()) {
        digest_->ok = EVP_DigestUpdate(digest_->md.get(), piece.data(), piece.size()) == 1;
    }
}

std::optional<Bytes32> Challenge::finish() {
    std::uint8_t digest[64];
    unsigned int length = 0;
    const bool hashed = digest_ && digest_->ok &&
                        EVP_DigestFinal_ex(digest_->md.get(), digest, &length) == 1 && length == 64;
    digest_.reset();
    if (!hashed) {
        return std::nullopt;
    }

    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    Bn h(BN_lebin2bn(digest, 64, nullptr), BN_free);
    Bn order(BN_lebin2bn(ORDER_BYTES.data(), 32, nullptr), BN_free);
    Bn k(BN_new(), BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bytes32 out{};
    if (!h || !order || !k || !ctx || BN_nnmod(k.get(), h.get(), order.get(), ctx.get()) != 1 ||
        BN_bn2lebinpad(k.get(), out.data(), 32) != 32) {
        return std::nullopt;
    }
    return out;
}

Verdict verify(const Bytes32& key_bytes, const Point& key, const Bytes64& signature,
               std::span<const std::uint8_t> message) {
    // A scalar out of range fails before the message is hashed.
    if (!scalar_below_order(scalar_s(signature))) {
        return Verdict::ScalarTooLarge;
    }
    Challenge challenge(signature, key_bytes);
    challenge.absorb(message);
    return verify_absorbed(key, signature, challenge.finish());
}

Verdict verify_absorbed(const Point& key, const Bytes64& signature,
                        const std::optional<Bytes32>& k) {
    const Bytes32 s = scalar_s(signature);
    if (!scalar_below_order(s)) {
        return Verdict::ScalarTooLarge;
    }
    if (!k) {
        return Verdict::HashUnavailable;
    }
    Bytes32 r_bytes;
    std::copy_n(signature.begin(), 32, r_bytes.begin());

    // [S]B + [k](-A) in one pass over the bits of both scalars.
    const Point minus_a = negate(key);
    const Point base = base_point();
    const Point both = add(base, minus_a);
    Point r = identity();
    for (int i = 255; i >= 0; --i) {
        r = add(r, r);
        const bool bs = bit(s, i), bk = bit(*k, i);
        if (bs && bk) {
            r = add(r, both);
        } else if (bs) {
            r = add(r, base);
        } else if (bk) {
            r = add(r, minus_a);
        }
    }
    return encode_point(r) == r_bytes ? Verdict::Verified : Verdict::EquationFails;
}

} // namespace kestrix::net::ed25519
