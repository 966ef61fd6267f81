#include "dispatcher.hpp"

#include "bodies.hpp"
#include "native/apps.hpp"
#include "native/log.hpp"
#include "platform/shell/refusals.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <exception>

namespace kestrix::commands {

namespace {

using shell::Call;
using shell::Json;

void answer(const Call& call, Reply reply) {
    if (reply) {
        call.responder->resolve(std::move(*reply));
    } else {
        call.responder->reject(fail_to_json(std::move(reply).error()));
    }
}

// Reads one argument or refuses the call with the shell's plain-text refusal.
template <class T, class Decode>
std::optional<T> read_arg(const Call& call, std::string_view key, Decode decode) {
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (!call.args.is_object() || it == call.args.end()) {
        call.responder->reject(Json(shell::missing_key_text(call.command, key)));
        return std::nullopt;
    }
    auto decoded = decode(*it);
    if (!decoded) {
        call.responder->reject(Json(shell::invalid_args_text(call.command, key, decoded.error())));
        return std::nullopt;
    }
    return std::move(*decoded);
}

std::optional<std::string> read_companion(const Call& call) {
    return read_arg<std::string>(call, "companion", decode_text);
}

asio::awaitable<void> run_task(Context ctx, Call call) {
    ctx.stop = call.stop;
    const std::string& name = call.command;
    Reply reply = unexpected(Fail::check("unreachable"));
    if (name == "launch") {
        auto companion = read_companion(call);
        if (!companion) {
            co_return;
        }
        auto ask = read_arg<LaunchAsk>(call, "ask", decode_launch_ask);
        if (!ask) {
            co_return;
        }
        reply = co_await launch(ctx, std::move(*companion), *ask);
    } else if (name == "self_check") {
        reply = co_await self_check(ctx);
    } else if (name == "apply_self_update") {
        reply = co_await apply_self_update(ctx);
    } else if (name == "check_app") {
        auto companion = read_companion(call);
        if (!companion) {
            co_return;
        }
        reply = co_await check_app(ctx, std::move(*companion));
    } else if (name == "open_link") {
        auto companion = read_companion(call);
        if (!companion) {
            co_return;
        }
        auto link = read_arg<PageLink>(call, "link", decode_page_link);
        if (!link) {
            co_return;
        }
        reply = co_await open_link(ctx, std::move(*companion), *link);
    } else if (name == "apply_update") {
        auto companion = read_companion(call);
        if (!companion) {
            co_return;
        }
        reply = co_await apply_update(ctx, std::move(*companion));
    }
    answer(call, std::move(reply));
}

bool is_task(std::string_view name) {
    return name == "launch" || name == "self_check" || name == "apply_self_update" ||
           name == "check_app" || name == "open_link" || name == "apply_update";
}

} // namespace

Json fail_to_json(Fail fail) {
    static constexpr const char* names[] = {"Check", "Apply", "Launch", "Chrome", "Open"};
    Json out = Json::object();
    out[names[static_cast<int>(fail.step)]] = std::move(fail.message);
    return out;
}

bool Dispatcher::invoke_handler(Call call) {
    const std::string& name = call.command;
    if (name == "lineup") {
        answer(call, lineup());
        return true;
    }
    if (name == "close_window") {
        answer(call, close_window(ctx_, call));
        return true;
    }
    if (name == "launcher_version") {
        answer(call, launcher_version(ctx_));
        return true;
    }
    if (!is_task(name)) {
        return false;
    }
    auto responder = call.responder;
    asio::co_spawn(ctx_.app.runtime(), run_task(ctx_, std::move(call)),
                   [responder](std::exception_ptr error) {
                       if (!error) {
                           return;
                       }
                       // A library threw inside a body: refuse instead of leaving the page waiting.
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           responder->reject(Json(fmt::format("the command failed: {}", e.what())));
                       } catch (...) {
                           responder->reject(Json("the command failed"));
                       }
                   });
    return true;
}

Reply close_window(Context& ctx, const Call& call) {
    auto closed = ctx.app.close_window(call.window);
    if (!closed) {
        log::warn("kestrix::commands", "launcher window would not close",
                  {{"error", closed.error().message}});
        return unexpected(Fail::chrome(closed.error().message));
    }
    return std::string("null");
}

Reply launcher_version(Context& ctx) {
    return Json(ctx.app.package_version()).dump();
}

} // namespace kestrix::commands
