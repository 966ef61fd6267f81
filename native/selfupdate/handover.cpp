#include "handover.hpp"

#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/os/user_temp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

namespace kestrix::selfupdate {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with `skip` set to the
// bytes that one U+FFFD stands for (the maximal ill-formed subpart).
std::size_t utf8_sequence(std::string_view s, std::size_t& skip) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        skip = 1;
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (i >= s.size() || byte(i) < min || byte(i) > max) {
            skip = i;
            return 0;
        }
    }
    return need;
}

bool is_single_quote(std::string_view ch) {
    return ch == "'" || ch == "\u2018" || ch == "\u2019" || ch == "\u201A" || ch == "\u201B";
}

// Steps of the hand-over for /bin/sh. Everything variable arrives as $1..$4. The installer
// is dated again once it has ended, before the launcher starts, so that the guard against a
// loop counts from then however long the installer took. The installer's descriptor, when it
// was given one, goes no further than the installer.
constexpr std::string_view SHELL_SCRIPT =
    "pid=$1 wait=$2 installer=$3 launcher=$4\n"
    "waited=0\n"
    "while [ \"$waited\" -lt \"$wait\" ] && kill -0 \"$pid\" 2>/dev/null; do\n"
    "  sleep 1\n"
    "  waited=$((waited + 1))\n"
    "done\n"
    "\"$installer\" /S\n"
    "touch -c -- \"$installer\" 2>/dev/null\n"
    "exec 3<&-\n"
    "\"$launcher\" &\n";

bool same_bytes(std::string_view held, std::span<const std::uint8_t> payload) {
    return std::equal(held.begin(), held.end(), payload.begin(), payload.end(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Whether the open file holds exactly `payload`, read a piece at a time rather than copied
// whole beside it; the system's text when it cannot be read.
Expected<void, std::string> holds_exactly(const os::Fd& file,
                                          std::span<const std::uint8_t> payload) {
    std::array<char, 65536> piece{};
    std::size_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(file.get(), piece.data(), piece.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return unexpected(os::error_from_errno(errno).text);
        }
        const auto got = static_cast<std::size_t>(n);
        if (got == 0 && at == payload.size()) {
            return {};
        }
        if (got == 0 || got > payload.size() - at ||
            !same_bytes({piece.data(), got}, payload.subspan(at, got))) {
            return unexpected(std::string("the installer file does not hold what was verified"));
        }
        at += got;
    }
}

// The folder the installer is written to and found again in. Where it will be run by its
// path, no one else may change any folder above it either.
Expected<os::UserTemp, std::string> installer_folder(bool by_path) {
    return os::user_temp_folder(by_path ? os::Reach::Path : os::Reach::Descriptor);
}

} // namespace

std::string ps_quote(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string out = "'";
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t skip = 0;
        std::size_t n = utf8_sequence(rest, skip);
        if (n == 0) {
            out += REPLACEMENT;
            rest.remove_prefix(skip);
            continue;
        }
        std::string_view ch = rest.substr(0, n);
        out += ch;
        if (is_single_quote(ch)) {
            out += ch;
        }
        rest.remove_prefix(n);
    }
    out += "'";
    return out;
}

std::string powershell_script(std::uint32_t pid, std::uint32_t wait_secs,
                              const std::filesystem::path& installer,
                              const std::filesystem::path& launcher) {
    return fmt::format("Wait-Process -Id {} -Timeout {} -ErrorAction SilentlyContinue; "
                       "Start-Process -FilePath {} -ArgumentList '/S' -Wait; "
                       "Start-Process -FilePath {}",
                       pid, wait_secs, ps_quote(installer), ps_quote(launcher));
}

std::vector<std::string> powershell_arguments(const std::string& script) {
    return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", script};
}

std::vector<std::string> shell_arguments(std::uint32_t pid, std::uint32_t wait_secs,
                                         const std::filesystem::path& installer,
                                         const std::filesystem::path& launcher) {
    return {"-c",
            std::string(SHELL_SCRIPT),
            "corvane-launcher-hand-over",
            std::to_string(pid),
            std::to_string(wait_secs),
            installer.string(),
            launcher.string()};
}

Release<void> hand_over(const Installer& installer, const std::filesystem::path& launcher,
                        std::chrono::seconds wait) {
    auto args = shell_arguments(
        os::own_pid(), static_cast<std::uint32_t>(wait.count()),
        installer.by_path ? installer.path : std::filesystem::path(os::PASSED_FD_PATH), launcher);
    auto child = os::spawn("/bin/sh", args, {}, installer.by_path ? -1 : installer.file.get());
    if (!child) {
        return install_failed(std::move(child).error());
    }
    // Not waited for; the reaper collects the shell if it ends while the launcher still runs.
    child->release();
    return {};
}

Expected<std::filesystem::path, ConfigError> own_exe() {
    auto path = os::own_exe();
    if (!path) {
        return unexpected(ConfigError{ConfigError::OwnFileUnnamed{std::move(path).error()}});
    }
    return std::move(*path);
}

Release<Installer> write_installer(std::span<const std::uint8_t> payload) {
    const bool by_path = !os::descriptor_paths_work();
    auto temp = installer_folder(by_path);
    if (!temp) {
        return install_failed(std::move(temp).error());
    }
    // Through the folder as it was checked, whatever has become of its path since.
    auto written =
        os::replace_file_at(temp->folder, INSTALLER_NAME, payload, os::FileMode::Executable);
    if (!written) {
        return install_failed(std::move(written).error().text);
    }
    // Dated long past: only a hand-over that has started holds the next one back.
    if (auto dated =
            os::date_file_at(temp->folder, INSTALLER_NAME, std::chrono::system_clock::time_point{});
        !dated) {
        return install_failed(std::move(dated).error().text);
    }
    // Read back through the descriptor that will run it: what runs is these bytes.
    auto file = os::open_file_at(temp->folder, INSTALLER_NAME);
    if (!file) {
        return install_failed(std::move(file).error().text);
    }
    if (auto held = holds_exactly(*file, payload); !held) {
        return install_failed(std::move(held).error());
    }
    return Installer{temp->path / INSTALLER_NAME, std::move(*file), by_path};
}

void mark_hand_over_started() {
    if (auto temp = installer_folder(!os::descriptor_paths_work())) {
        // Nothing to be done when it fails: the hand-over runs anyway.
        (void)os::date_file_at(temp->folder, INSTALLER_NAME, std::nullopt);
    }
}

bool same_installer_ran_lately(std::span<const std::uint8_t> payload) {
    auto temp = installer_folder(!os::descriptor_paths_work());
    if (!temp) {
        return false;
    }
    auto stamp = os::stamp_file_at(temp->folder, INSTALLER_NAME);
    if (!stamp) {
        return false;
    }
    // A file from the future (the clock set back since) is fresh only within the same margin,
    // so that it cannot hold back every later start.
    const auto age = std::chrono::system_clock::now() - stamp->changed;
    if (age >= HAND_OVER_SETTLE || age <= -HAND_OVER_SETTLE || stamp->size != payload.size()) {
        return false;
    }
    auto held = os::read_file_at(temp->folder, INSTALLER_NAME);
    return held && same_bytes(*held, payload);
}

} // namespace kestrix::selfupdate
