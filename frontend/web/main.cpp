// The module's start: the real document and bridge, then the page's entry. Tasks run on
// microtask turns scheduled whenever the executor's queue fills. Every way into the module ends
// by flushing the document's changes, so the page never sees them half made.
#include "js_dom.hpp"
#include "js_host.hpp"
#include "page/launcher.hpp"

#include <emscripten/bind.h>

#include <string>

namespace {

web::JsDom& dom() {
    static web::JsDom instance;
    return instance;
}

web::JsHost& bridge() {
    static web::JsHost instance;
    return instance;
}

void wake() {
    emscripten::val::module_property("wakeTasks")();
}

void run_tasks() {
    ui::executor().run();
    dom().flush();
}

void host_settle(std::uint32_t id, bool ok, std::string value) {
    bridge().settled(id, ok, value);
    run_tasks();
}

void host_event(std::uint32_t slot, std::string value) {
    bridge().event(slot, value);
    run_tasks();
}

void dom_click(std::uint32_t id) {
    dom().clicked(id);
    run_tasks();
}

} // namespace

EMSCRIPTEN_BINDINGS(kestrix_page) {
    emscripten::function("runTasks", &run_tasks);
    emscripten::function("hostSettle", &host_settle);
    emscripten::function("hostEvent", &host_event);
    emscripten::function("domClick", &dom_click);
}

int main() {
    ui::use_document(&dom());
    shell::use_host(&bridge());
    ui::executor().set_wake(&wake);
    launcher::main();
    dom().flush();
    return 0;
}
