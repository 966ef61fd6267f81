#pragma once
// The host bridge of the real window (browser build only): window.__host through pre.js.
#include "shell/host.hpp"

#include <emscripten/val.h>

#include <string_view>
#include <unordered_map>

namespace web {

class JsHost : public shell::Host {
public:
    void invoke(std::string_view command, const ui::Value& args, shell::Settle settle) override;
    void listen(std::string_view event, shell::EventHandler handler, shell::Settle settle) override;

    // Called from pre.js when a bridge promise settles or an event arrives, with the value
    // packed (ui/packed.hpp).
    void settled(std::uint32_t id, bool ok, std::string_view packed);
    void event(std::uint32_t slot, std::string_view packed);

private:
    std::uint32_t keep(shell::Settle settle);
    std::unordered_map<std::uint32_t, shell::Settle> pending_;
    std::unordered_map<std::uint32_t, shell::EventHandler> handlers_;
    std::uint32_t next_ = 1;
};

} // namespace web
