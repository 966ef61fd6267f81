#include "environment.hpp"

#include "base/log.hpp"
#include "platform/os/os.hpp"

#include <cstdio>

namespace kestrix {

void prepare_web_environment() {
    if (!os::env("WSL_DISTRO_NAME")) {
        return;
    }
    // setenv fails only for an invalid name or lack of memory; neither applies here.
    (void)os::set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    log::info("kestrix", "WSL detected; webkit dmabuf renderer disabled for the virtual gpu");
}

} // namespace kestrix

namespace kestrix::log {

void install_from_env() {
    const auto spec = os::env("KESTRIX_LOG");
    auto parsed = parse_filter(spec);
    for (const auto& skipped : parsed.skipped) {
        std::fprintf(stderr, "KESTRIX_LOG: ignoring `%s`: invalid filter directive\n",
                     skipped.c_str());
    }
    const auto no_color = os::env("NO_COLOR");
    set_subscriber(
        writer(std::move(parsed.filter), colour_wanted(no_color), [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }));
}

} // namespace kestrix::log
