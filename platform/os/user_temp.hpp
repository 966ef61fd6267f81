#pragma once
// The user's own temporary folder, one that no other user can write to or swap files in, and
// whole-file writes into it that never follow a symbolic link.
#include "native/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::os {

// XDG_RUNTIME_DIR when it is an absolute folder of ours that only we may enter; otherwise a
// folder "corvane-launcher-<uid>" of mode 0700 under the system temporary folder, made when
// missing. A folder that is a symbolic link or belongs to someone else is refused.
Expected<std::filesystem::path, std::string> user_temp_folder();

// Writes `bytes` as the whole content of `name` inside `folder`, creating or replacing it with
// `mode`. The bytes go to a fresh file first, which then takes the name in one rename, so a
// reader sees the old file or the new one whole, and a link at the name is replaced, not
// followed. Errors are the system's text alone.
Expected<void, std::string> write_whole_file(const std::filesystem::path& folder,
                                             std::string_view name,
                                             std::span<const std::uint8_t> bytes, unsigned mode);

} // namespace kestrix::os
