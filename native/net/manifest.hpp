#pragma once
// The release-server client: one manifest query per call, strictly decoded.
#include "native/errors.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::net {

inline constexpr std::string_view RELEASE_CHANNEL = "stable";
#ifdef _WIN32
inline constexpr std::string_view OS_TAG = "windows";
#else
inline constexpr std::string_view OS_TAG = "linux";
#endif
inline constexpr std::string_view SELF_APP_ID = "launcher";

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

// Unreachable, Answered, Undecodable or NothingPublished on failure.
asio::awaitable<Release<ReleaseManifest>> fetch_manifest(std::string app);

} // namespace kestrix::net
