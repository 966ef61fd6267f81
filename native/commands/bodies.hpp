#pragma once
// The bodies of the nine commands. The dispatcher's table is the one list of them: a row names a
// command, says whether it runs inline (on the main thread, inside the dispatcher) or as a task
// (a coroutine on the shell's worker pool), and gives its body and the arguments read for it.
#include "args.hpp"
#include "context.hpp"
#include "fail.hpp"

#include <asio/awaitable.hpp>

namespace kestrix::commands {

// Inline (main thread).
Reply lineup();
Reply close_window(Context& ctx, const shell::Call& call);
Reply launcher_version(Context& ctx);

// Tasks (worker pool).
asio::awaitable<Reply> launch(Context& ctx, std::string companion, LaunchAsk ask);
asio::awaitable<Reply> self_check(Context& ctx);
asio::awaitable<Reply> apply_self_update(Context& ctx);
asio::awaitable<Reply> check_app(Context& ctx, std::string companion);
asio::awaitable<Reply> open_link(Context& ctx, std::string companion, PageLink link);
asio::awaitable<Reply> apply_update(Context& ctx, std::string companion);

} // namespace kestrix::commands
