#pragma once
// The plain-text refusals of a call, the shell's own and the program's commands' alike, so that
// one wording serves both. Header-only: the program's commands use them without the shell.
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kestrix::shell {

inline std::string not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}
inline std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed", command);
}
inline std::string not_implemented_text(std::string_view command) {
    return fmt::format("Command {} is not implemented by this launcher", command);
}
inline std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}
// `why` is the decoder's message.
inline std::string invalid_args_text(std::string_view command, std::string_view key,
                                     std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

} // namespace kestrix::shell
