/*
 * Checks each page message before any command runs, then routes the ones that pass.
 * MessageRouter::handle tests the origin, the window and that the message is text, then calls
 * parse_envelope, which reads only as far as the top-level key with KeyScan and compares it before
 * parsing id, cmd and args. Plugin commands must then pass the grant and the implemented list
 * before going to the plugin handler, where PluginCommands decides their outcome; every other
 * command goes to the program's handler. Each refusal reaches the page through the responder, and
 * OnceResponder lets only the first answer through.
 */
#include "bridge.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <optional>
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
    case Fault::TooLarge:
        return "the bridge refused a message that is too large";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "the bridge refused a message";
}

namespace {

// Reads a message as far as its top-level "key" member and no further, building nothing.
class KeyScan final : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> found; // the key's text, once read
    // Set when the top level is not an object, e.g. for [1] or "x": parsing stops at the first
    // value.
    bool not_object = false;
    // Set when the text stops being JSON before the key's text was read; an error later in the
    // text is never seen by this scan.
    bool malformed = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    // Returning false from any callback ends sax_parse at once, which is how the scan stops early.
    // Only the first top-level "key" is ever read: {"key":"a","key":"b"} yields "a".
    bool string(string_t& value) override {
        if (depth_ == 1 && at_key_) {
            found = std::move(value);
            return false; // found: the rest is not read
        }
        return scalar();
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // A "key" member inside a nested object sets this to false, so {"a":{"key":"x"}} finds
        // nothing.
        at_key_ = depth_ == 1 && name == "key";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        malformed = true;
        return false;
    }

private:
    // Anything but text where the key's value stands ends the reading: the key is wrong.
    bool scalar() {
        if (depth_ == 0) {
            not_object = true;
            return false;
        }
        // E.g. {"key":5}: the number arrives at depth 1 right after "key", parsing stops with
        // nothing found, and parse_envelope reports Fault::Key. Other scalars are skipped.
        return !(depth_ == 1 && at_key_);
    }
    bool open(bool object) {
        if (depth_ == 0 && !object) {
            not_object = true;
            return false;
        }
        // An object or array as the key's value, e.g. {"key":{}}, likewise ends the scan with no
        // key found.
        if (depth_ == 1 && at_key_) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool at_key_ = false; // the value read next is the top-level key's
};

} // namespace

// Two passes: the cheap scan checks the key, and only a message carrying the right key is parsed
// into a document. The limit counts bytes, so a message of exactly MESSAGE_LIMIT bytes is still
// read.
Expected<Envelope, Fault> parse_envelope(std::string_view text, std::string_view key) {
    if (text.size() > MESSAGE_LIMIT) {
        return unexpected(Fault::TooLarge);
    }
    KeyScan scan;
    Json::sax_parse(text, &scan);
    if (scan.not_object) {
        return unexpected(Fault::NotObject);
    }
    if (!scan.found) {
        // No key plus a syntax error gives NotJson; well-formed JSON without a top-level string
        // "key" gives Key.
        return unexpected(scan.malformed ? Fault::NotJson : Fault::Key);
    }
    const std::string& given = *scan.found;
    // An empty expected key refuses every message. Lengths are compared first, then CRYPTO_memcmp
    // compares the bytes in time that does not depend on where they first differ.
    if (key.empty() || given.size() != key.size() ||
        CRYPTO_memcmp(given.data(), key.data(), key.size()) != 0) {
        return unexpected(Fault::Key);
    }
    // Parses without exceptions; text after the key that is not JSON comes back as a discarded
    // value and is caught here.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        return unexpected(Fault::NotJson);
    }
    Envelope out;
    auto id = doc.find("id");
    // Only non-negative integers parse as unsigned, so an id of -1 or 1.5 is refused.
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
    // A missing args leaves the Envelope's default empty object.
    if (args != doc.end()) {
        if (!args->is_object()) {
            return unexpected(Fault::Args);
        }
        out.args = std::move(*args);
    }
    return out;
}

void OnceResponder::resolve(std::string json_text) {
    // The text is made valid before the settled flag is set, so a call never counts as settled
    // without its text.
    std::string text = utf8::valid(json_text) ? std::move(json_text) : utf8::repair(json_text);
    // exchange lets only the first of resolve, reject or settle_unanswered deliver, even across
    // threads; later calls are dropped.
    if (!settled_.exchange(true)) {
        deliver(true, std::move(text));
    }
}

void OnceResponder::reject(Json value) {
    // The replace handler turns ill-formed UTF-8 in strings into U+FFFD instead of throwing; -1
    // gives compact output.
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

// Listener ids start at 1 and rise only on an accepted listen, so a refused one uses no id; the
// answer is the id as JSON number text, e.g. "1". Drag and maximise need window_open; once the
// window is gone they fall through to the not-implemented refusal.
PluginStep PluginCommands::decide(const PluginCall& call, bool window_open) {
    using Kind = PluginStep::Kind;
    const std::string& cmd = call.command;
    if (cmd == "plugin:event|listen") {
        auto event = call.args.find("event");
        if (event == call.args.end()) {
            return {Kind::Refuse, {}, Json(missing_key_text(cmd, "event"))};
        }
        if (!event->is_string()) {
            return {Kind::Refuse, {}, Json(invalid_args_text(cmd, "event", "expected a string"))};
        }
        return {Kind::Answer, std::to_string(next_listener_++), {}};
    }
    if (cmd == "plugin:event|unlisten") {
        return {Kind::Answer, "null", {}};
    }
    if (window_open && cmd == "plugin:window|start_dragging") {
        return {Kind::Drag, "null", {}};
    }
    if (window_open && cmd == "plugin:window|internal_toggle_maximize") {
        return {Kind::Maximize, "null", {}};
    }
    return {Kind::Refuse, {}, Json(not_implemented_text(cmd))};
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
                           std::shared_ptr<Responder> responder, std::shared_ptr<StopSignal> stop) {
    // The cheap sender checks come first, so a message from elsewhere is refused before its text
    // is parsed.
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
        // These refusals bypass refuse, so they are not logged; a command the grant allows is
        // still refused when the shell does not implement it.
        if (!permissions_.allowed(cmd, origin, window)) {
            return responder->reject(Json(not_allowed_text(cmd)));
        }
        if (!is_implemented_plugin(cmd)) {
            return responder->reject(Json(not_implemented_text(cmd)));
        }
        PluginCall call{cmd, std::move(envelope->args), std::string(window)};
        return plugins_(call, *responder);
    }
    // The responder's shared pointer travels with the call, so a task command can answer after
    // handle returns.
    Call call{cmd, std::move(envelope->args), std::string(window), responder, std::move(stop)};
    bool handled = false;
    try {
        handled = commands_(std::move(call));
    } catch (const std::exception& e) {
        // A library threw inside an inline command: the page still gets its one answer.
        responder->reject(Json(fmt::format("the command failed: {}", e.what())));
        return;
    }
    // A handler that did not take the command returns false, and the page is told the command was
    // not found.
    if (!handled) {
        responder->reject(Json(not_found_text(cmd)));
    }
}

std::string make_bridge_key() {
    unsigned char bytes[32];
    // RAND_bytes returns 1 on success; anything else throws rather than make a key from unfilled
    // bytes.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        // Two lower-case hex digits per byte: 32 bytes give the 64 characters reserved above, none
        // of which needs escaping in the script.
        out += fmt::format("{:02x}", b);
    }
    return out;
}

} // namespace kestrix::shell
