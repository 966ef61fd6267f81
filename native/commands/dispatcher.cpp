/*
 * Routes each shell call by name through a fixed table of commands. Inline rows are run and
 * answered right away. Task rows are spawned on the shell's runtime, where run_task takes its own
 * context, adopts the call's stop signal, decodes the row's arguments in order and awaits the
 * body. answer turns a Reply into a resolve or a reject. If a body throws, the spawn's completion
 * handler rejects, so a routed call is not left waiting.
 */
#include "dispatcher.hpp"

#include "base/log.hpp"
#include "bodies.hpp"
#include "native/apps.hpp"
#include "platform/shell/refusals.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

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
    // find is used only on an object. Any other args take the end iterator, so both cases lead to
    // the missing-key refusal.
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

// An argument a task reads before its body runs: its key, its type and its decoder.
template <class T, Expected<T, std::string> (*Decode)(const Json&)> struct Arg {
    using Type = T;
    const char* key;
    std::optional<T> read(const Call& call) const { return read_arg<T>(call, key, Decode); }
};

constexpr Arg<std::string, decode_text> COMPANION{"companion"};
constexpr Arg<LaunchAsk, decode_launch_ask> ASK{"ask"};
constexpr Arg<PageLink, decode_page_link> LINK{"link"};

// Reads the arguments in the order given and stops at the first refusal.
template <class... A, std::size_t... I>
bool read_all(const Call& call, std::tuple<std::optional<typename A::Type>...>& into,
              std::index_sequence<I...>, const A&... args) {
    // The && fold runs left to right and stops early. For launch, a missing companion rejects the
    // call and ask is never read, so no second reject is sent.
    return ((std::get<I>(into) = args.read(call)).has_value() && ...);
}

using InlineBody = Reply (*)(Context&, const Call&);
using TaskBody = asio::awaitable<void> (*)(Context, Call);

// The context comes by value, so setting stop changes only this task's copy. The shell handle
// inside it is still shared.
template <auto Body, const auto&... Args> asio::awaitable<void> run_task(Context ctx, Call call) {
    ctx.stop = call.stop;
    std::tuple<std::optional<typename std::decay_t<decltype(Args)>::Type>...> read;
    if (!read_all(call, read, std::index_sequence_for<decltype(Args)...>{}, Args...)) {
        co_return;
    }
    Reply reply =
        co_await std::apply([&](auto&... arg) { return Body(ctx, std::move(*arg)...); }, read);
    answer(call, std::move(reply));
}

// One row per command. Inline ones are answered on the calling (main) thread before the
// handler returns; the rest read their arguments and run in a task of their own.
struct Command {
    std::string_view name;
    InlineBody inline_body = nullptr;
    // Each row sets exactly one of the two pointers. invoke_handler tests the inline one first.
    TaskBody task = nullptr;
};

template <auto Body> constexpr Command answered_inline(std::string_view name) {
    // The lambda captures nothing, so it converts to the InlineBody pointer. if constexpr picks
    // the call form the body accepts, which lets bodies with three different signatures share one
    // row type.
    return {name, [](Context& ctx, const Call& call) -> Reply {
                if constexpr (std::is_invocable_v<decltype(Body), Context&, const Call&>) {
                    return Body(ctx, call);
                } else if constexpr (std::is_invocable_v<decltype(Body), Context&>) {
                    return Body(ctx);
                } else {
                    return Body();
                }
            }};
}

template <auto Body, const auto&... Args> constexpr Command run_as_task(std::string_view name) {
    return {name, nullptr, &run_task<Body, Args...>};
}

constexpr Command COMMANDS[] = {
    answered_inline<lineup>("lineup"),
    answered_inline<close_window>("close_window"),
    answered_inline<launcher_version>("launcher_version"),
    run_as_task<launch, COMPANION, ASK>("launch"),
    run_as_task<self_check>("self_check"),
    run_as_task<apply_self_update>("apply_self_update"),
    run_as_task<check_app, COMPANION>("check_app"),
    run_as_task<open_link, COMPANION, LINK>("open_link"),
    run_as_task<apply_update, COMPANION>("apply_update"),
};

// A linear scan over the nine rows, comparing names byte for byte. nullptr means the name is not a
// command.
const Command* find_command(std::string_view name) {
    for (const Command& command : COMMANDS) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace

Json fail_to_json(Fail fail) {
    // The names follow the order of Fail::Step. Chrome, at index 3, yields {"Chrome": message}.
    static constexpr const char* names[] = {"Check", "Apply", "Launch", "Chrome", "Open"};
    Json out = Json::object();
    out[names[static_cast<int>(fail.step)]] = std::move(fail.message);
    return out;
}

bool Dispatcher::invoke_handler(Call call) {
    const Command* command = find_command(call.command);
    if (command == nullptr) {
        return false;
    }
    if (command->inline_body != nullptr) {
        answer(call, command->inline_body(ctx_, call));
        return true;
    }
    // The responder is copied before call is moved into the task, so the completion handler can
    // still reject after the call is gone.
    auto responder = call.responder;
    asio::co_spawn(ctx_.app.runtime(), command->task(ctx_, std::move(call)),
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
    // A successful close answers with the JSON text null, because every reply is compact JSON
    // text.
    return std::string("null");
}

Reply launcher_version(Context& ctx) {
    // Json quotes and escapes the version, so 1.4.2 is answered as "1.4.2".
    return Json(ctx.app.package_version()).dump();
}

} // namespace kestrix::commands
