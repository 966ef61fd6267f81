#pragma once
// The release-server client: one manifest query per call, strictly decoded.
#include "native/errors.hpp"
#include "native/net/parties.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrix::net {

inline constexpr std::string_view RELEASE_CHANNEL = "stable";
#ifdef _WIN32
inline constexpr std::string_view OS_TAG = "windows";
#else
inline constexpr std::string_view OS_TAG = "linux";
#endif
inline constexpr std::string_view SELF_APP_ID = "launcher";

inline constexpr std::size_t RELEASE_VERSION_LIMIT = 64;
inline constexpr std::size_t LINK_TARGET_LIMIT = 128;
inline constexpr std::size_t ARTIFACT_DIGEST_LIMIT = 64;
inline constexpr std::size_t ARTIFACT_SIGNATURE_LIMIT = 1024;

// A text field that is empty once trimmed, or longer than its limit in Unicode scalar values.
struct FieldError {
    struct Empty {
        std::string_view label;
    };
    struct TooLong {
        std::string_view label;
        std::size_t limit;
        std::size_t count;
    };
    std::variant<Empty, TooLong> value;

    std::string message() const;
};

// Trims Unicode white space at both ends; the owned rest, or the field's error.
Expected<std::string, FieldError> bounded_text(std::string_view text, std::string_view label,
                                               std::size_t limit);
Expected<std::string, FieldError> bounded_release_version(std::string_view text);
Expected<std::string, FieldError> bounded_link_target(std::string_view text);
Expected<std::string, FieldError> bounded_artifact_digest(std::string_view text);
Expected<std::string, FieldError> bounded_artifact_signature(std::string_view text);

// The JSON reader's error for a broken field rule; it ends the decoding of the manifest.
std::string field_error_to_json(const FieldError& error);

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> min_version;
    bool killed = false;
    std::int16_t rollout_pct = 0;
    std::string artifact_url;
    std::int64_t size_bytes = 0;
    std::string sha256;
    std::string signature;
};

// Strict decoding of the server's answer (object or array of the eight fields); the error is
// the JSON reader's message, which only ever stands as a hidden cause.
Expected<ReleaseManifest, std::string> decode_manifest(std::string_view body);

// One query of the release server of the network's parties for `app` (a companion id or
// SELF_APP_ID). Unreachable, Answered, Undecodable or NothingPublished on failure; an answer
// longer than WHOLE_ANSWER_LIMIT is not read past it and is Undecodable.
asio::awaitable<Release<ReleaseManifest>> fetch_manifest(Network network, std::string app);

} // namespace kestrix::net
