/*
 * Checks the Ed25519 group arithmetic, point encoding and decoding, and signature verification,
 * partly against OpenSSL. Points are compared through their 32-byte encodings, which enc turns
 * into hex. Public keys and signatures made by OpenSSL, directly or through the Signer helper,
 * serve as the independent reference. Verification must tell a good signature apart from one with
 * a changed R, a changed message, or an S that is not below L.
 */
#include "native/net/ed25519.hpp"
#include "support/signing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace kestrix::net::ed25519 {
namespace {

using testing::from_hex;
using testing::to_hex;

// Copies the first 32 decoded bytes into a fixed array; the hex must decode to at least 32 bytes,
// since copy_n does not check the length.
Bytes32 bytes32(std::string_view hex) {
    auto v = from_hex(hex);
    Bytes32 out{};
    std::copy_n(v.begin(), 32, out.begin());
    return out;
}

// Multiplying the base point by this scalar gives the identity, as the first test asserts; it is
// also the bound that S must stay below.
const std::string L_HEX = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const std::string IDENTITY_HEX = "0100000000000000000000000000000000000000000000000000000000000000";

// Little-endian scalar from a small number.
Bytes32 scalar(std::uint64_t n) {
    // Writes the eight bytes of n lowest first and leaves bytes 8 to 31 zero, so scalar(1000) sets
    // s[0] = 0xe8 and s[1] = 0x03.
    Bytes32 s{};
    for (int i = 0; i < 8; ++i) {
        s[i] = std::uint8_t(n >> (8 * i));
    }
    return s;
}

std::string enc(const Point& p) {
    return to_hex(encode_point(p));
}

TEST(Ed25519GroupTest, BaseMultiplesFollowTheGroupLaw) {
    const Point b = base_point();
    EXPECT_EQ(enc(b), "5866666666666666666666666666666666666666666666666666666666666666");
    EXPECT_EQ(enc(identity()), IDENTITY_HEX);
    EXPECT_EQ(enc(multiply(bytes32(L_HEX), b)), IDENTITY_HEX);
    EXPECT_EQ(enc(add(b, negate(b))), IDENTITY_HEX);
    EXPECT_EQ(enc(multiply(scalar(2), b)), enc(add(b, b)));
    EXPECT_EQ(enc(multiply(scalar(3), b)), enc(add(add(b, b), b)));
    // A zero scalar must give the identity, not some undefined point.
    EXPECT_EQ(enc(multiply(scalar(0), b)), IDENTITY_HEX);
    Bytes32 l_minus_1 = bytes32(L_HEX);
    // Lowering only the least significant byte gives L − 1 as long as that byte is not zero; [L −
    // 1]B must then equal −B.
    l_minus_1[0] -= 1;
    EXPECT_EQ(enc(multiply(l_minus_1, b)), enc(negate(b)));
    // Decoding an encoding gives back the same point.
    for (std::uint64_t n : {1u, 2u, 7u, 1000u, 123456789u}) {
        const Point p = multiply(scalar(n), b);
        // Each point and its negation are round-tripped, so both states of the sign bit in the
        // encoding are exercised.
        for (const Point& q : {p, negate(p)}) {
            auto decoded = decode_point(encode_point(q));
            ASSERT_TRUE(decoded) << n;
            EXPECT_EQ(enc(*decoded), enc(q)) << n;
        }
    }
}

TEST(Ed25519GroupTest, PublicKeysFromSeedsMatchOpenSsl) {
    // The public key is [clamped SHA-512(seed)[0..32]]B, an independent check of the
    // multiplication and the encoding against OpenSSL's own.
    for (int round = 0; round < 40; ++round) {
        EVP_PKEY* raw = nullptr;
        // A fresh OpenSSL key each round; its raw private key is the 32-byte seed that gets hashed
        // below.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_keygen(ctx, &raw), 1);
        EVP_PKEY_CTX_free(ctx);
        std::uint8_t seed[32], pub[32], h[64];
        std::size_t seed_len = 32, pub_len = 32;
        ASSERT_EQ(EVP_PKEY_get_raw_private_key(raw, seed, &seed_len), 1);
        ASSERT_EQ(EVP_PKEY_get_raw_public_key(raw, pub, &pub_len), 1);
        EVP_PKEY_free(raw);
        unsigned int h_len = 0;
        ASSERT_EQ(EVP_Digest(seed, 32, h, &h_len, EVP_sha512(), nullptr), 1);
        Bytes32 a{};
        std::copy_n(h, 32, a.begin());
        // Clears the low three bits and the top bit, and sets the bit just below the top one,
        // before the scalar multiplies the base point.
        a[0] &= 248;
        a[31] &= 127;
        a[31] |= 64;
        EXPECT_EQ(enc(multiply(a, base_point())), to_hex(pub));
    }
}

TEST(Ed25519DecodeTest, EdgeEncodings) {
    struct Case {
        const char* name;
        std::string hex;
        bool decodes;
        std::string encoding; // canonical re-encoding when it decodes
    };
    // Each case either decodes or not, and a decoded point's re-encoding is compared. This shows
    // whether an unreduced y, or a sign bit set with x = 0, comes back normalised.
    const std::vector<Case> cases = {
        {"y = p + 1 reads as y = 1",
         "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true, IDENTITY_HEX},
        {"y = 1 with the sign bit, x = 0",
         "0100000000000000000000000000000000000000000000000000000000000080", true, IDENTITY_HEX},
        {"y = p - 1 with the sign bit, x = 0",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true,
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
        {"y = 0 (order four)", "0000000000000000000000000000000000000000000000000000000000000000",
         true, "0000000000000000000000000000000000000000000000000000000000000000"},
        {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000",
         false, ""},
        {"y = p + 2 has no x either",
         "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, ""},
    };
    for (const auto& c : cases) {
        auto point = decode_point(bytes32(c.hex));
        ASSERT_EQ(point.has_value(), c.decodes) << c.name;
        if (point) {
            EXPECT_EQ(enc(*point), c.encoding) << c.name;
        }
    }
}

TEST(Ed25519VerifyTest, AgreesWithOpenSslOnFreshSignatures) {
    for (int round = 0; round < 20; ++round) {
        testing::Signer signer;
        const Bytes32 key = signer.public_key();
        auto point = decode_point(key);
        ASSERT_TRUE(point);
        std::string message(std::size_t(round * 37), 'm');
        for (std::size_t i = 0; i < message.size(); ++i) {
            message[i] = char(i * 7 + round);
        }
        const auto bytes = testing::bytes_of(message);
        const Bytes64 sig = signer.sign(bytes);
        EXPECT_EQ(verify(key, *point, sig, bytes), Verdict::Verified);

        Bytes64 bent_r = sig;
        // Flips one bit inside R, the first 32 bytes of the signature; the verdict must be
        // EquationFails rather than a decoding refusal.
        bent_r[3] ^= 0x10;
        EXPECT_EQ(verify(key, *point, bent_r, bytes), Verdict::EquationFails);

        std::string other = message + "!";
        EXPECT_EQ(verify(key, *point, sig, testing::bytes_of(other)), Verdict::EquationFails);

        // S + L names the same scalar but is not below L.
        Bytes64 s_plus_l = sig;
        const Bytes32 l = bytes32(L_HEX);
        // Adds L to S, the last 32 bytes, byte by byte from the lowest with a carry; any carry out
        // of the top byte is dropped.
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            const unsigned sum = unsigned(sig[32 + i]) + l[i] + carry;
            s_plus_l[32 + i] = std::uint8_t(sum);
            carry = sum >> 8;
        }
        // S + L is the same scalar modulo L, so only the range check on S can refuse it.
        EXPECT_EQ(verify(key, *point, s_plus_l, bytes), Verdict::ScalarTooLarge);
    }
}

} // namespace
} // namespace kestrix::net::ed25519
