#pragma once
// The command bridge's decisions, GTK-free: reading the page's message envelope, checking its
// sender and key, and routing it to the shell's own plugin commands or the program's handler.
// Threading: `MessageRouter::handle` runs on the main thread (where WebKit delivers messages);
// the responder it is given may be answered later from any thread.
#include "platform/shell/app_handle.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/refusals.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::shell {

// Why a message was refused before it reached any command.
enum class Fault { Origin, Window, NotText, NotJson, NotObject, Key, Id, Command, Args, TooLarge };
inline constexpr std::size_t FAULT_COUNT = 10;

// The longest message read at all: the page's calls are a few hundred bytes.
inline constexpr std::size_t MESSAGE_LIMIT = 1024 * 1024;

// The log line (and refusal text) of a fault. Never contains the key.
std::string_view fault_text(Fault fault);

// {"id":<u64>,"cmd":"<name>","args":{...},"key":"<hex>"}.
struct Envelope {
    std::uint64_t id = 0;
    std::string cmd;
    Json args = Json::object();
};

// A message past MESSAGE_LIMIT is refused unread. The key is read first, and nothing else of
// the message is parsed until it is found right; `args` may be absent (an empty object) but
// must be an object when present.
Expected<Envelope, Fault> parse_envelope(std::string_view text, std::string_view key);

// Settles a call once. The answer's text is made before the call counts as settled, and making
// it cannot fail (ill-formed UTF-8 becomes U+FFFD), so no answer or refusal can be lost on the
// way. Implementations deliver the text and call `settle_unanswered` from their destructor.
class OnceResponder : public Responder {
public:
    void resolve(std::string json_text) final;
    void reject(Json value) final;

protected:
    // Called at most once per responder, with valid UTF-8 JSON text.
    virtual void deliver(bool ok, std::string text) = 0;
    // The refusal of a call that ended without an answer, unless it was answered.
    void settle_unanswered();

private:
    std::atomic<bool> settled_{false};
};

// The program's command handler (the dispatcher): false means "not one of mine".
using CommandHandler = std::function<bool(Call)>;

// The shell's own plugin commands that are implemented; the grant may allow more.
struct PluginCall {
    std::string command;
    Json args;
    std::string window;
};
using PluginHandler = std::function<void(const PluginCall&, Responder&)>;
bool is_implemented_plugin(std::string_view command);

// What the shell does for one of its plugin commands; the window's part is the GTK code's.
struct PluginStep {
    enum class Kind {
        Answer,   // resolve with `answer`
        Refuse,   // reject with `refusal`
        Drag,     // begin a drag of the window, then resolve with null
        Maximize, // toggle the window's maximised state, then resolve with null
    };
    Kind kind = Kind::Answer;
    std::string answer; // JSON text
    Json refusal;
};

// The four plugin commands. A listener's id is handed out here; the page keeps its callbacks
// itself, so nothing more is remembered. `window_open` when the calling window still exists.
class PluginCommands {
public:
    PluginStep decide(const PluginCall& call, bool window_open);

private:
    std::uint64_t next_listener_ = 1;
};

class MessageRouter {
public:
    MessageRouter(const AppContext& context, std::string key, CommandHandler commands,
                  PluginHandler plugins);

    // One message from a page. `text` is the message when it was a string. `responder` is
    // answered exactly once (here or, for task commands, later); `stop` goes with the call.
    void handle(std::string_view origin, std::string_view window,
                const std::optional<std::string>& text, std::shared_ptr<Responder> responder,
                std::shared_ptr<StopSignal> stop = nullptr);

private:
    void refuse(Fault fault, Responder& responder);

    Permissions permissions_;
    std::string key_;
    CommandHandler commands_;
    PluginHandler plugins_;
    std::array<std::atomic<bool>, FAULT_COUNT> logged_{};
};

// Makes the per-process bridge key: 32 random bytes as hex.
std::string make_bridge_key();

// The injected script: a frozen `window.__host = {invoke, listen}` over the message handler
// `handler_name`, the event entry point `__host_emit`, and the drag handling for elements that
// carry `DRAG_ATTRIBUTE`.
inline constexpr std::string_view HANDLER_NAME = "kestrix";
inline constexpr std::string_view DRAG_ATTRIBUTE = "data-kestrix-drag-region";
std::string bridge_script(std::string_view key);

} // namespace kestrix::shell
