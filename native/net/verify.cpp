/*
 * Checks a downloaded release payload against its manifest and the release key in a fixed order:
 * size, then SHA-256, then the Ed25519 signature. Each failure maps to a ReleaseError or
 * ConfigError with its own wording. Key and signature hex text are decoded here one pair of
 * characters at a time. When the payload carries hashes taken while it streamed, verify reuses
 * them only if they cover exactly these bytes, this key and this R. signed_by prepares the
 * SignedBy that a streamed challenge is set up with.
 */
#include "verify.hpp"

#include "ed25519.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>

namespace kestrix::net {

namespace {

// The signature is 64 bytes, written as two hex characters per byte.
constexpr std::size_t SIGNATURE_HEX_LEN = 128;
constexpr std::string_view SIGNATURE_ERROR = "signature error: ";

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return std::uint8_t(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return std::uint8_t(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return std::uint8_t(c - 'A' + 10);
    }
    return std::nullopt;
}

// One byte from two hexadecimal digits, high nibble first; nothing else reads.
std::optional<std::uint8_t> hex_pair(std::string_view pair) {
    // A pair that is cut short at the end of the text, or is empty, reads as nothing.
    if (pair.size() != 2) {
        return std::nullopt;
    }
    auto high = hex_digit(pair[0]);
    auto low = hex_digit(pair[1]);
    if (!high || !low) {
        return std::nullopt;
    }
    return std::uint8_t(*high << 4 | *low);
}

// Whether the bytes are whole UTF-8 characters, so that they can be quoted in a message.
bool whole_characters(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the character's length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
        // three and 11110xxx four. Any other lead byte, including a continuation byte, returns
        // false.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0e ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            // Every following byte of a character must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x02) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Writes lowercase hex, high nibble first; this is the text compared with the manifest's digest.
std::string hex_of(const ed25519::Bytes32& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        text[2 * i] = DIGITS[digest[i] >> 4];
        text[2 * i + 1] = DIGITS[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256_hex(std::span<const std::uint8_t> payload) {
    ed25519::Bytes32 digest;
    unsigned int length = 0;
    if (EVP_Digest(payload.data(), payload.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != 32) {
        return {}; // never equal to a manifest's 64-character digest
    }
    return hex_of(digest);
}

Unexpected<ReleaseError> bad_signature(std::string detail) {
    return {ReleaseError::BadSignature{std::move(detail)}};
}

} // namespace

// Reads two characters per key byte. The start of substr is clamped with min, so a short text
// yields an empty or one-character pair instead of throwing. With 62 characters the 32nd pair is
// empty (Empty); with 63 it is one character (InvalidDigit). The first bad pair is quoted in the
// error.
Release<PublicKey> decode_release_key(std::string_view hex) {
    PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::string_view pair = hex.substr(std::min(hex.size(), 2 * i), 2);
        auto byte = hex_pair(pair);
        if (!byte) {
            const auto kind = pair.empty() ? IntErrorKind::Empty : IntErrorKind::InvalidDigit;
            return unexpected(ConfigError{ConfigError::PubkeyCorrupt{std::string(pair), kind}});
        }
        key[i] = *byte;
    }
    // A longer text is no key of 32 bytes either; name the first pair past the end.
    if (hex.size() > 2 * key.size()) {
        return unexpected(ConfigError{ConfigError::PubkeyCorrupt{
            std::string(hex.substr(2 * key.size(), 2)), IntErrorKind::InvalidDigit}});
    }
    return key;
}

namespace {

// The signature text as 64 bytes, or the refusal of its length or of its first bad pair.
Release<ed25519::Bytes64> read_signature(std::string_view text) {
    // The length is counted in bytes, so a text of 128 characters that includes a multi-byte
    // character is refused here.
    if (text.size() != SIGNATURE_HEX_LEN) {
        return bad_signature(fmt::format("expected 128 hex chars, found {}", text.size()));
    }
    ed25519::Bytes64 signature{};
    for (std::size_t i = 0; i < signature.size(); ++i) {
        const std::string_view pair = text.substr(2 * i, 2);
        auto byte = hex_pair(pair);
        if (!byte) {
            // A two-byte slice may cut a multi-byte UTF-8 character, which cannot be quoted as
            // text. In that case it is named by its offset in the hex text instead, for example
            // offset 10 for i = 5.
            if (!whole_characters(pair)) {
                return bad_signature(fmt::format("the pair at byte {} splits a character: {}",
                                                 2 * i,
                                                 int_error_text(IntErrorKind::InvalidDigit)));
            }
            return bad_signature(fmt::format("`{}` is not hex: {}", pair,
                                             int_error_text(IntErrorKind::InvalidDigit)));
        }
        signature[i] = *byte;
    }
    return signature;
}

// The checks in their order. `streamed` holds what was hashed while the payload arrived; each
// hash it lacks, or made for other bytes, key or R, is computed here from the payload.
Release<void> verify(const PublicKey& key, const ReleaseManifest& manifest,
                     std::span<const std::uint8_t> payload, const PayloadDigests* streamed) {
    // A negative declared size is refused before the comparison, because the cast to unsigned
    // would turn it into a huge length.
    if (manifest.size_bytes < 0) {
        return unexpected(ReleaseError::SizeOutOfRange{IntErrorKind::NegOverflow});
    }
    if (payload.size() != static_cast<std::uint64_t>(manifest.size_bytes)) {
        return unexpected(ReleaseError::SizeMismatch{
            static_cast<std::uint64_t>(manifest.size_bytes), payload.size()});
    }
    // Streamed hashes for a different length were taken over other bytes, so all of them are
    // dropped and computed again from the payload.
    if (streamed != nullptr && streamed->length != payload.size()) {
        streamed = nullptr;
    }

    // A streamed SHA-256 that is empty because hashing failed is recomputed here.
    std::string digest =
        streamed != nullptr && streamed->sha256 ? hex_of(*streamed->sha256) : sha256_hex(payload);
    if (digest != manifest.sha256) {
        return unexpected(ReleaseError::DigestMismatch{manifest.sha256, std::move(digest)});
    }

    // The key must decode to a curve point before the signature text is read, so a bad key is
    // reported ahead of a malformed signature.
    const auto point = ed25519::decode_point(key);
    if (!point) {
        return bad_signature(fmt::format("{}Cannot decompress Edwards point", SIGNATURE_ERROR));
    }
    auto signature = read_signature(manifest.signature);
    if (!signature) {
        return unexpected(std::move(signature).error());
    }

    // The streamed challenge k is used only if it was computed, was made for this same key, and
    // its R equals the signature's first 32 bytes. Otherwise ed25519::verify hashes R, the key and
    // the payload itself.
    const PayloadDigests::Challenge* absorbed =
        streamed != nullptr && streamed->challenge ? &*streamed->challenge : nullptr;
    const bool same_challenge =
        absorbed != nullptr && absorbed->k && absorbed->key == key &&
        std::equal(absorbed->r.begin(), absorbed->r.end(), signature->begin());
    const auto verdict = same_challenge ? ed25519::verify_absorbed(*point, *signature, absorbed->k)
                                        : ed25519::verify(key, *point, *signature, payload);
    // HashUnavailable breaks out of the switch and reaches the SHA-512 message after it.
    switch (verdict) {
    case ed25519::Verdict::Verified:
        return {};
    case ed25519::Verdict::ScalarTooLarge:
        return bad_signature(fmt::format("{}Cannot use scalar with high-bit set", SIGNATURE_ERROR));
    case ed25519::Verdict::EquationFails:
        return bad_signature(
            fmt::format("{}Verification equation was not satisfied", SIGNATURE_ERROR));
    case ed25519::Verdict::HashUnavailable:
        break;
    }
    return bad_signature(fmt::format("{}SHA-512 is unavailable", SIGNATURE_ERROR));
}

} // namespace

// Without streamed digests, every hash is computed from the bytes.
Release<void> verify_payload(const PublicKey& key, const ReleaseManifest& manifest,
                             std::span<const std::uint8_t> payload) {
    return verify(key, manifest, payload, nullptr);
}

Release<void> verify_payload(const PublicKey& key, const ReleaseManifest& manifest,
                             const Payload& payload) {
    // Passes the payload's streamed digests when it has any, and null otherwise.
    return verify(key, manifest, payload.bytes(),
                  payload.digests() ? &*payload.digests() : nullptr);
}

// Returns nullopt when the key, its point or the signature text fails to decode. It also returns
// nullopt when S, bytes 32 to 63 of the signature, is not below the group order. A streamed
// challenge is therefore prepared only for a key and signature that pass these checks.
std::optional<SignedBy> signed_by(std::string_view key_hex, const ReleaseManifest& manifest) {
    auto key = decode_release_key(key_hex);
    if (!key || !ed25519::decode_point(*key)) {
        return std::nullopt;
    }
    auto signature = read_signature(manifest.signature);
    if (!signature) {
        return std::nullopt;
    }
    ed25519::Bytes32 s;
    std::copy_n(signature->begin() + 32, 32, s.begin());
    if (!ed25519::scalar_below_order(s)) {
        return std::nullopt;
    }
    return SignedBy{*signature, *key};
}

} // namespace kestrix::net
