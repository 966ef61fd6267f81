/*
 * Helpers turn bytes into lowercase hex and back, and hash with SHA-256 through OpenSSL's one-shot
 * EVP_Digest. Signer owns an EVP_PKEY made in its constructor, and public_key and sign read that
 * key; sign_hex passes sign's 64 bytes through to_hex. Every OpenSSL failure becomes a
 * std::runtime_error, so a test stops rather than compare against an empty key or signature.
 */
#pragma once
// The tests' one signer: an Ed25519 key pair made at test time with OpenSSL, for signing
// payloads the way the release server does, and the payload digest as the manifest carries it.
// The release key of the fixtures is this signer.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::testing {

// Each byte gives two digits, high nibble first, so {0x0f, 0xa0} becomes "0fa0" and the output is
// always twice the input's length.
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0f];
    }
    return out;
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // Reads two digits at a time and stops before a lone last digit, so "abc" gives the single
    // byte 0xab. std::stoi throws on a pair that does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A view over the text's own bytes, not a copy; it is valid only while the viewed string lives.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string sha256_hex(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return to_hex(digest);
}

class Signer {
public:
    // Ed25519 needs no parameters, so a context made from the algorithm id, keygen_init and keygen
    // suffice; ctx is freed on every path by its unique_ptr.
    Signer() {
        EVP_PKEY* raw = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
            throw std::runtime_error("Ed25519 key generation failed");
        }
        key_.reset(raw);
    }

    std::array<std::uint8_t, 32> public_key() const {
        std::array<std::uint8_t, 32> out{};
        std::size_t length = out.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) != 1) {
            throw std::runtime_error("no raw public key");
        }
        return out;
    }

    // Ed25519 is signed in one EVP_DigestSign call with a null digest, over the whole message. A
    // fresh context per call leaves the key itself untouched.
    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        std::array<std::uint8_t, 64> out{};
        std::size_t length = out.size();
        if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(md.get(), out.data(), &length, message.data(), message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return out;
    }

    std::string sign_hex(std::span<const std::uint8_t> message) const {
        return to_hex(sign(message));
    }

private:
    // Null until the constructor sets it, which the constructor either does or throws.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

} // namespace kestrix::testing
