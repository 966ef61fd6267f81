#pragma once
// Starting a companion, shared by the launch and its rollback.
#include "native/errors.hpp"
#include "platform/os/process.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrix::commands {

// Starts the executable with exactly "--version" and the version, and SKN_RELEASE_CHANNEL on
// top of the launcher's own environment. InstallFailed "cannot launch {path}: {system text}".
Release<os::Child> spawn_companion(const std::filesystem::path& exe, std::string_view version);

// "exit code: N" in decimal, or in lower-case hexadecimal with "0x" when the top bit is set.
std::string exit_code_words(std::uint32_t code);

} // namespace kestrix::commands
