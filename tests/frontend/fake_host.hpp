#pragma once
// A fake of the host bridge: records every invoke and listen in order and lets a test settle
// them in any order, or emit events to the registered handlers.
#include "shell/host.hpp"
#include "ui/task.hpp"

#include <string>
#include <vector>

namespace frontend_testing {

struct Call {
    std::string kind; // "invoke" or "listen"
    std::string name; // command or event
    ui::Value args;
    shell::Settle settle;
    bool settled = false;
};

class FakeHost : public shell::Host {
public:
    FakeHost() { shell::use_host(this); }
    ~FakeHost() override {
        ui::executor().reset();
        shell::use_host(nullptr);
    }

    void invoke(std::string_view command, const ui::Value& args, shell::Settle settle) override {
        calls.push_back(Call{"invoke", std::string(command), args, std::move(settle)});
    }
    void listen(std::string_view event, shell::EventHandler handler,
                shell::Settle settle) override {
        calls.push_back(Call{"listen", std::string(event), ui::Value(), std::move(settle)});
        handlers.emplace_back(std::string(event), std::move(handler));
    }

    // Names of the calls so far, as "invoke:cmd" or "listen:event".
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.kind + ":" + c.name);
        return out;
    }
    // Index of the n-th (0-based) unsettled invoke of `command`; -1 when there is none.
    int pending(std::string_view command, int nth = 0) const {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind == "invoke" && calls[i].name == command && !calls[i].settled &&
                nth-- == 0)
                return static_cast<int>(i);
        }
        return -1;
    }
    std::size_t count(std::string_view command) const {
        std::size_t n = 0;
        for (const Call& c : calls)
            n += c.kind == "invoke" && c.name == command;
        return n;
    }
    // Settles the first unsettled invoke of `command`; returns false when there is none.
    [[nodiscard]] bool answer(std::string_view command, ui::Value v) {
        return settle(command, true, std::move(v));
    }
    [[nodiscard]] bool refuse(std::string_view command, ui::Value v) {
        return settle(command, false, std::move(v));
    }
    void settle_at(std::size_t i, bool answered, ui::Value v) {
        calls.at(i).settled = true;
        auto s = calls.at(i).settle;
        s(shell::Reply{answered, std::move(v)});
        ui::executor().run();
    }
    void emit(std::string_view event, const ui::Value& payload_event) {
        for (auto& [name, handler] : handlers) {
            if (name == event)
                handler(payload_event);
        }
        ui::executor().run();
    }

    std::vector<Call> calls;
    std::vector<std::pair<std::string, shell::EventHandler>> handlers;

private:
    bool settle(std::string_view command, bool answered, ui::Value v) {
        int i = pending(command);
        if (i < 0)
            return false;
        settle_at(static_cast<std::size_t>(i), answered, std::move(v));
        return true;
    }
};

} // namespace frontend_testing
