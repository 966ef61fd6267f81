#pragma once
// The install's client identifier in Skarnet/client.txt: read, or minted and stored. Never
// fails; answers none when it can neither read nor store one.
#include <cstddef>
#include <optional>
#include <string>

namespace kestrix::install {

inline constexpr std::size_t CLIENT_ID_MAX_LEN = 64;

std::optional<std::string> client_id();

} // namespace kestrix::install
