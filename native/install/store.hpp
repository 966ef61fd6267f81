#pragma once
// The install store: version pointers, version folders and staging under the install root
// (LOCALAPPDATA). Nothing is kept in memory; every call reads the environment and the files
// afresh. Plain synchronous file operations, called from command tasks.
#include "native/apps.hpp"
#include "native/errors.hpp"
#include "platform/os/os.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::install {

using Folder = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 2> LAUNCHER_FOLDER{"Corvane", "Launcher"};

// LOCALAPPDATA when set (an empty value counts as set); otherwise the XDG data folder
// (XDG_DATA_HOME, else $HOME/.local/share); none of them: NoInstallRoot.
Release<std::filesystem::path> install_root();

Release<std::filesystem::path> local_path(Folder folder, std::string_view file);
// A pointer file's value trimmed of Unicode white space, or the system error (a missing file
// included; text that is not UTF-8 is EILSEQ). Only a regular file of at most 4 KiB is read;
// anything else (a FIFO, a device, a folder, a longer file) is an error, given at once.
// Logs nothing.
os::Result<std::string> load_pointer(const std::filesystem::path& path);
// Absent (empty optional) when the file does not exist; the value trimmed of Unicode white space.
Release<std::optional<std::string>> read_pointer_at(const std::filesystem::path& path,
                                                    std::string_view pointer);
Release<std::optional<std::string>> read_pointer(Folder folder, std::string_view file);
// Replaces the file whole (os::replace_file): after a failure or a crash it holds the old value
// or the new one, never a part of either.
Release<void> write_pointer(const std::filesystem::path& path, std::string_view value);
Release<std::filesystem::path> version_exe(const apps::AppRecord& app, std::string_view version);
// The payload is staged in a file of this process's own beside the executable (so that a
// second launcher staging the same version writes beside it, not into it), flushed to the
// disk before it takes the executable's name, and the version folder after: a version named
// current never has an empty or torn executable. A staging that cannot land is removed.
Release<void> stage_and_land(const apps::AppRecord& app, std::string_view version,
                             std::span<const std::uint8_t> payload);
Release<void> set_current(Folder folder, std::string_view version);
Release<std::string> roll_back(Folder folder);

} // namespace kestrix::install
