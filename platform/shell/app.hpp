#pragma once
// The application as start-up sees it: a builder with the shell's defaults, one typed value
// per type, one command handler, building from the context, and running the loop.
#include "platform/shell/app_handle.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/context.hpp"

#include <memory>
#include <vector>

namespace kestrix::shell {

// Makes the program's command handler once the application handle exists; the handler lives as
// long as the application.
using HandlerFactory = std::function<CommandHandler(AppHandle&)>;

class App {
public:
    virtual ~App() = default;
    // The calling thread becomes the event loop. Ends the process from inside the loop: with 0
    // when the last window has gone, or with the code of an exit request.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
public:
    Builder(); // makes the per-process bridge key

    template <class T> Builder& manage(T value) {
        state_->manage(std::move(value));
        return *this;
    }
    Builder& invoke_handler(HandlerFactory factory) {
        factory_ = std::move(factory);
        return *this;
    }
    // Lets WebKit's WebDriver drive the window when the command line holds "--automation".
    Builder& allow_automation(bool allowed, std::vector<std::string> args) {
        automation_ = allowed;
        args_ = std::move(args);
        return *this;
    }

    Result<std::unique_ptr<App>> build(AppContext context);

private:
    std::unique_ptr<State> state_;
    std::string key_;
    HandlerFactory factory_;
    bool automation_ = false;
    std::vector<std::string> args_;
};

} // namespace kestrix::shell
