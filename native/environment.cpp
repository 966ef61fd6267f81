#include "environment.hpp"

#include "base/log.hpp"
#include "platform/os/os.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

void prepare_web_environment() {
    if (!os::env("WSL_DISTRO_NAME")) {
        return;
    }
    // setenv fails only for an invalid name or lack of memory; neither applies here.
    (void)os::set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    log::info("kestrix", "WSL detected; webkit dmabuf renderer disabled for the virtual gpu");
}

void drop_inspector_environment() {
    constexpr std::string_view prefix = "WEBKIT_INSPECTOR_";
    // Names first: unsetting while walking environ would move the entries under the walk.
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(prefix)) {
            names.emplace_back(text.substr(0, text.find('=')));
        }
    }
    for (const std::string& name : names) {
        // unsetenv fails only for a name that is empty or holds '=', which these cannot.
        (void)os::unset_env(name.c_str());
    }
}

} // namespace kestrix

namespace kestrix::log {

namespace {

// Straight to the descriptor, not through stdio: the exit's flush of stdio must never wait on
// the writer's thread while a reader keeps it waiting. A line that cannot be written is lost.
void write_standard_output(std::string_view line) {
    while (!line.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
        if (n > 0) {
            line.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

} // namespace

void install_from_env() {
    const auto spec = os::env("KESTRIX_LOG");
    auto parsed = parse_filter(spec);
    for (const auto& skipped : parsed.skipped) {
        std::fprintf(stderr, "KESTRIX_LOG: ignoring `%s`: invalid filter directive\n",
                     skipped.c_str());
    }
    const auto no_color = os::env("NO_COLOR");
    set_subscriber(
        queued_writer(std::move(parsed.filter), colour_wanted(no_color), write_standard_output));
}

} // namespace kestrix::log
