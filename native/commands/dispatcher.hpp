#pragma once
// The program's side of the command bridge: routes the nine command names, reads their
// arguments, runs the inline ones on the calling (main) thread and the rest as tasks on the
// shell's worker pool, and answers each call exactly once.
#include "context.hpp"

namespace kestrix::commands {

// The context the shipped program gives its commands: the compiled-in timings and parties.
inline Context shipped_context(shell::AppHandle& app) {
    return Context{app};
}

class Dispatcher {
public:
    explicit Dispatcher(Context ctx) : ctx_(ctx) {}

    // False: not one of the nine; the call is released unanswered and the shell refuses it.
    bool invoke_handler(shell::Call call);
    bool invoke_handler_once(shell::Call call) { return invoke_handler(std::move(call)); }

private:
    Context ctx_;
};

} // namespace kestrix::commands
