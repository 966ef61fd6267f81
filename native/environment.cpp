#include "environment.hpp"

#include "log.hpp"
#include "platform/os/os.hpp"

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
