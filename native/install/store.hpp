#pragma once
// The install store: version pointers, version folders and staging under the install root
// (LOCALAPPDATA). Nothing is kept in memory; every call reads the environment and the files
// afresh. Plain synchronous file operations, called from command tasks.
#include "native/apps.hpp"
#include "native/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::install {

using Folder = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 2> LAUNCHER_FOLDER{"Corvane", "Launcher"};

Release<std::filesystem::path> local_path(Folder folder, std::string_view file);
// Absent (empty optional) when the file does not exist; the value trimmed of Unicode white space.
Release<std::optional<std::string>> read_pointer_at(const std::filesystem::path& path,
                                                    std::string_view pointer);
Release<std::optional<std::string>> read_pointer(Folder folder, std::string_view file);
Release<void> write_pointer(const std::filesystem::path& path, std::string_view value);
Release<std::filesystem::path> version_exe(const apps::AppRecord& app, std::string_view version);
Release<void> stage_and_land(const apps::AppRecord& app, std::string_view version,
                             std::span<const std::uint8_t> payload);
Release<void> set_current(Folder folder, std::string_view version);
Release<std::string> roll_back(Folder folder);

} // namespace kestrix::install
