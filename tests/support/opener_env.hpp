#pragma once
// An XDG data and configuration tree of the test's own, set up before GIO first looks, so that
// GIO's real default handler for https addresses is a recording fixture program (or, with no
// handler, nothing at all). The system's own handlers are hidden.
#include "support/fixture_program.hpp"

#include <cstdlib>
#include <fstream>

namespace kestrix::testing {

class OpenerEnv {
public:
    explicit OpenerEnv(bool with_handler) {
        const auto data = root_.path() / "data";
        const auto config = root_.path() / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        fs::create_directories(root_.path() / "empty");
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root_.path() / "empty").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_.path() / "empty").c_str(), 1);
        // No desktop session: GIO must not look for one.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-test-bus", 1);
        ::unsetenv("DISPLAY");
        if (!with_handler) {
            return;
        }
        place_program(handler(), "exit 0 0");
        std::ofstream(data / "applications" / "kestrix-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
            << "Exec=" << handler().string() << " %u\n"
            << "MimeType=x-scheme-handler/https;\n";
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=kestrix-test-opener.desktop\n";
    }

    fs::path handler() const { return root_.path() / "handler" / "opener"; }

    // The address the handler was last started with, waiting for it to start.
    std::optional<std::string> take_opened() {
        auto record = wait_record(handler());
        fs::remove(handler().string() + ".record");
        if (!record || record->args.size() != 1) {
            return std::nullopt;
        }
        return record->args[0];
    }

private:
    TempDir root_;
};

} // namespace kestrix::testing
