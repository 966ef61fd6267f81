#include "environment.hpp"

#include "base/log.hpp"
#include "platform/os/os.hpp"

#include <unistd.h>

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
