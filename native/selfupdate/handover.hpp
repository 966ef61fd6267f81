#pragma once
// The hand-over from the running launcher to its installer: wait for this process to end (at
// most a given time), run the installer silently, start the launcher again.
//
// On Windows that is one hidden PowerShell command line; its text is built here exactly, for
// that build. This build runs the same three steps with /bin/sh from a fixed script; the
// process id, the wait, the installer and the launcher travel as separate arguments and are
// never part of the script text.
#include "native/errors.hpp"
#include "platform/os/fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::selfupdate {

inline constexpr std::string_view INSTALLER_NAME = "corvane-launcher-setup.exe";

// A PowerShell single-quoted string holding `path`. Every character PowerShell reads as a
// single quote (' and U+2018 to U+201B) is doubled, so no path can end the string early.
// Bytes that are not UTF-8 become U+FFFD.
std::string ps_quote(const std::filesystem::path& path);

// The PowerShell script: wait for `pid`, run the installer with "/S", start the launcher.
std::string powershell_script(std::uint32_t pid, std::uint32_t wait_secs,
                              const std::filesystem::path& installer,
                              const std::filesystem::path& launcher);
// The arguments given to "powershell" for `script`, in order.
std::vector<std::string> powershell_arguments(const std::string& script);

// The arguments given to /bin/sh for the same three steps.
std::vector<std::string> shell_arguments(std::uint32_t pid, std::uint32_t wait_secs,
                                         const std::filesystem::path& installer,
                                         const std::filesystem::path& launcher);

// The installer as written: its path, and the file itself, opened through the folder it was
// written in once it was read back whole. The hand-over runs the file it is given open, so
// that whatever becomes of the path while the launcher ends, what runs is what was verified.
// Only where the system cannot run a file through a descriptor does it go by the path, and
// then only in a folder whose every level up to / no one else can change.
struct Installer {
    std::filesystem::path path;
    os::Fd file;
    bool by_path = false;
};

// Starts the hand-over and returns once its process exists; waits for nothing it does.
// InstallFailed with the system's text when it cannot start.
Release<void> hand_over(const Installer& installer, const std::filesystem::path& launcher,
                        std::chrono::seconds wait);

// The running executable's path, or OwnFileUnnamed.
Expected<std::filesystem::path, ConfigError> own_exe();

// Writes the installer whole into the user's own temporary folder, mode 0755, and returns it.
// It is dated long past, so it holds back no later hand-over until one to it starts.
// InstallFailed with the system's text (no path) on failure.
Release<Installer> write_installer(std::span<const std::uint8_t> payload);

// Dates the installer file now, once its hand-over has started. The hand-over dates it again
// when the installer has ended.
void mark_hand_over_started();

// How long after its hand-over started, and after its installer ended, a hand-over still
// counts as just run.
inline constexpr std::chrono::minutes HAND_OVER_SETTLE{5};

// Whether the installer file in the user's own temporary folder holds exactly `payload` and
// is dated less than HAND_OVER_SETTLE ago: the hand-over to this very release ran moments
// ago and left the launcher behind it, so a second one would only loop. Nothing else is kept
// between runs. False whenever the file cannot be read.
bool same_installer_ran_lately(std::span<const std::uint8_t> payload);

} // namespace kestrix::selfupdate
