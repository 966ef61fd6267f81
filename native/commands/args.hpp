#pragma once
// Decoders of the commands' argument types. Their messages are the ones the shell puts into
// "invalid args `{}` for command `{}`: {}".
#include "base/expected.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kestrix::commands {

struct LaunchAsk {
    bool watch = false;
};

enum class PageLink { Site, Discord };

// How a JSON value is named in a decoder's "invalid type" message.
std::string describe_json(const nlohmann::json& value);

Expected<std::string, std::string> decode_text(const nlohmann::json& value);
// An object with `watch` (other keys ignored) or an array of exactly one boolean.
Expected<LaunchAsk, std::string> decode_launch_ask(const nlohmann::json& value);
// "site" or "discord", or an object with exactly one of those keys holding null.
Expected<PageLink, std::string> decode_page_link(const nlohmann::json& value);

} // namespace kestrix::commands
