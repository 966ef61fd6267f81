/*
 * Holds the one page root in a function-local static; main replaces it, unmount destroys it, and
 * fetch_version fills the footer's version text.
 */
#include "page/launcher.hpp"

#include "ui/reactive.hpp"

#include <memory>

namespace launcher {

namespace {
std::unique_ptr<ui::Root>& page_root() {
    static std::unique_ptr<ui::Root> root;
    return root;
}
} // namespace

void main() {
    // Disposing any earlier root first lets main run again without leaving two pages.
    unmount();
    page_root() = std::make_unique<ui::Root>();
    page_root()->run([] {
        lanes::Signals signals;
        lanes::subscribe(signals.lane_list);
        lanes::start(signals);
        fetch_version(signals.version_text);
        mount(signals);
    });
}

void unmount() {
    page_root().reset();
}

ui::Task fetch_version(ui::Cell<std::string> version_text) {
    shell::Call<std::string> version = co_await shell::launcher_version();
    if (version)
        version_text.set("v" + *version);
}

} // namespace launcher
