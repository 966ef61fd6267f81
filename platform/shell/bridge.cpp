#include "bridge.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kestrix::shell {

namespace {
constexpr std::string_view TARGET = "kestrix::shell";
} // namespace

std::string_view fault_text(Fault fault) {
    switch (fault) {
    case Fault::Origin:
        return "the bridge refused a message from a page that is not the launcher's own";
    case Fault::Window:
        return "the bridge refused a message from a window that is not the launcher's";
    case Fault::NotText:
        return "the bridge refused a message that is not text";
    case Fault::NotJson:
        return "the bridge refused a message that is not JSON";
    case Fault::NotObject:
        return "the bridge refused a message that is not an object";
    case Fault::Key:
        return "the bridge refused a message without the right key";
    case Fault::Id:
        return "the bridge refused a message without a numeric id";
    case Fault::Command:
        return "the bridge refused a message without a command name";
    case Fault::Args:
        return "the bridge refused a message whose arguments are not an object";
    }
    return "the bridge refused a message";
}

Expected<Envelope, Fault> parse_envelope(std::string_view text, std::string_view key) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        return unexpected(Fault::NotJson);
    }
    if (!doc.is_object()) {
        return unexpected(Fault::NotObject);
    }
    auto k = doc.find("key");
    if (k == doc.end() || !k->is_string()) {
        return unexpected(Fault::Key);
    }
    const auto& given = k->get_ref<const std::string&>();
    if (key.empty() || given.size() != key.size() ||
        CRYPTO_memcmp(given.data(), key.data(), key.size()) != 0) {
        return unexpected(Fault::Key);
    }
    Envelope out;
    auto id = doc.find("id");
    if (id == doc.end() || !id->is_number_unsigned()) {
        return unexpected(Fault::Id);
    }
    out.id = id->get<std::uint64_t>();
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) {
        return unexpected(Fault::Command);
    }
    out.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    if (args != doc.end()) {
        if (!args->is_object()) {
            return unexpected(Fault::Args);
        }
        out.args = std::move(*args);
    }
    return out;
}

std::string not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}
std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed", command);
}
std::string not_implemented_text(std::string_view command) {
    return fmt::format("Command {} is not implemented by this launcher", command);
}

void OnceResponder::resolve(std::string json_text) {
    std::string text = utf8::valid(json_text) ? std::move(json_text) : utf8::repair(json_text);
    if (!settled_.exchange(true)) {
        deliver(true, std::move(text));
    }
}

void OnceResponder::reject(Json value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!settled_.exchange(true)) {
        deliver(false, std::move(text));
    }
}

void OnceResponder::settle_unanswered() {
    if (!settled_.exchange(true)) {
        deliver(false, "\"the command ended without an answer\"");
    }
}

bool is_implemented_plugin(std::string_view command) {
    return command == "plugin:event|listen" || command == "plugin:event|unlisten" ||
           command == "plugin:window|start_dragging" ||
           command == "plugin:window|internal_toggle_maximize";
}

MessageRouter::MessageRouter(const AppContext& context, std::string key, CommandHandler commands,
                             PluginHandler plugins)
    : permissions_(context), key_(std::move(key)), commands_(std::move(commands)),
      plugins_(std::move(plugins)) {}

void MessageRouter::refuse(Fault fault, Responder& responder) {
    // Each kind of fault is logged once per process: a misbehaving frame cannot flood the log.
    auto& flag = logged_[static_cast<std::size_t>(fault)];
    if (!flag.exchange(true)) {
        log::warn(TARGET, fault_text(fault));
    }
    responder.reject(Json(std::string(fault_text(fault))));
}

void MessageRouter::handle(std::string_view origin, std::string_view window,
                           const std::optional<std::string>& text,
                           std::shared_ptr<Responder> responder) {
    if (!is_local_origin(origin)) {
        return refuse(Fault::Origin, *responder);
    }
    if (window != "main") {
        return refuse(Fault::Window, *responder);
    }
    if (!text) {
        return refuse(Fault::NotText, *responder);
    }
    auto envelope = parse_envelope(*text, key_);
    if (!envelope) {
        return refuse(envelope.error(), *responder);
    }
    const std::string& cmd = envelope->cmd;
    if (cmd.starts_with("plugin:")) {
        if (!permissions_.allowed(cmd, origin, window)) {
            return responder->reject(Json(not_allowed_text(cmd)));
        }
        if (!is_implemented_plugin(cmd)) {
            return responder->reject(Json(not_implemented_text(cmd)));
        }
        PluginCall call{cmd, std::move(envelope->args), std::string(window)};
        return plugins_(call, *responder);
    }
    Call call{cmd, std::move(envelope->args), std::string(window), responder};
    bool handled = false;
    try {
        handled = commands_(std::move(call));
    } catch (const std::exception& e) {
        // A library threw inside an inline command: the page still gets its one answer.
        responder->reject(Json(fmt::format("the command failed: {}", e.what())));
        return;
    }
    if (!handled) {
        responder->reject(Json(not_found_text(cmd)));
    }
}

std::string make_bridge_key() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

} // namespace kestrix::shell
