/*
 * Sends host requests to the page's hostCall function and routes the replies back. Each invoke or
 * listen keeps its Settle under a fresh id. settled takes the Settle out and erases it before
 * calling it, so each id settles at most once and unknown ids are ignored. listen also keeps its
 * handler under the same number as its slot, and event looks it up on every event without removing
 * it.
 */
#include "js_host.hpp"

#include "js_value.hpp"
#include "ui/packed.hpp"

#include <string>

namespace web {

using emscripten::val;

std::uint32_t JsHost::keep(shell::Settle settle) {
    std::uint32_t id = next_++;
    pending_.emplace(id, std::move(settle));
    return id;
}

void JsHost::invoke(std::string_view command, const ui::Value& args, shell::Settle settle) {
    std::uint32_t id = keep(std::move(settle));
    val::module_property("hostCall")(id, std::string("invoke"), std::string(command), to_js(args));
}

void JsHost::listen(std::string_view event, shell::EventHandler handler, shell::Settle settle) {
    std::uint32_t id = keep(std::move(settle));
    std::uint32_t slot = id;
    handlers_.emplace(slot, std::move(handler));
    val::module_property("hostCall")(id, std::string("listen"), std::string(event), slot);
}

void JsHost::settled(std::uint32_t id, bool ok, std::string_view packed) {
    auto it = pending_.find(id);
    if (it == pending_.end())
        return;
    shell::Settle settle = std::move(it->second);
    pending_.erase(it);
    settle(shell::Reply{ok, ui::unpack(packed)});
}

void JsHost::event(std::uint32_t slot, std::string_view packed) {
    auto it = handlers_.find(slot);
    if (it == handlers_.end())
        return;
    it->second(ui::unpack(packed));
}

} // namespace web
