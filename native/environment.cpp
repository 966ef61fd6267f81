#include "environment.hpp"

#include "log.hpp"
#include "platform/os/os.hpp"

#include <unistd.h>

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
