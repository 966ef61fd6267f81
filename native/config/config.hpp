#pragma once
// The application's compiled-in configuration and capability, assembled into the shell's
// application context. Nothing here reads the disk or the environment.
#include "platform/shell/context.hpp"

#include <array>
#include <cstdint>

namespace kestrix::config {

inline constexpr std::string_view PRODUCT_NAME = "Corvane Launcher";
inline constexpr std::string_view SHORT_NAME = "kestrix";
inline constexpr std::string_view IDENTIFIER = "example.corvane.launcher";
inline constexpr std::size_t GRANTED_COMMANDS = 93;

// The 16-pixel image of the executable's icon group, 8-bit RGBA.
extern const std::array<std::uint8_t, 1024> WINDOW_ICON_RGBA;

// The plugin commands the capability grants, "plugin:<plugin>|<command>", in name order.
std::vector<std::string> granted_commands();

// Builds the whole context; the asset lookup is moved in unchanged. Cannot fail.
shell::AppContext generated_context(shell::AssetLookup assets);

// The context thread's body: builds the context for `assets` and hands it to the joiner.
void generated_context_thunk(shell::AssetLookup assets, std::optional<shell::AppContext>& out);

} // namespace kestrix::config
