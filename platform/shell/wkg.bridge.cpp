// The bridge's WebKit side: the page's messages as they arrive, the calls that wait over
// WebKit's reply handles, the responder that carries each answer back to the main thread, the
// shell's own plugin commands carried out on the window, and the one reading of a page's origin.
// Main thread only, except the responder's hop.
#include "gtk.backend.hpp"

#include <cassert>

namespace kestrix::shell::gtk {

std::string origin_of(const gchar* uri) {
    if (uri == nullptr) {
        return {};
    }
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    gchar* text = webkit_security_origin_to_string(origin);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    webkit_security_origin_unref(origin);
    return out;
}

namespace {

void settle_reply(Application& app, WebKitScriptMessageReply* reply, bool ok,
                  const std::string& text) {
    assert(on_main_thread());
    if (ok) {
        JSCValue* value = jsc_value_new_string(app.js(), text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
}

// Answers one call of one page session on the main thread; a responder dropped unanswered
// rejects.
class BridgeResponder final : public OnceResponder {
public:
    BridgeResponder(Application& app, std::weak_ptr<PageSession> session, std::uint64_t serial)
        : app_(app), session_(std::move(session)), serial_(serial) {}
    ~BridgeResponder() override { settle_unanswered(); }

private:
    void deliver(bool ok, std::string text) override {
        auto send = [session = session_, serial = serial_, ok, text = std::move(text)] {
            auto live = session.lock();
            if (!live) {
                return; // the page loaded again or closed: nobody waits for this answer
            }
            live->calls.settle(serial, ok, text);
        };
        app_.post(std::move(send));
    }

    Application& app_;
    std::weak_ptr<PageSession> session_;
    std::uint64_t serial_;
};

} // namespace

PageSession::PageSession(Application& app)
    : calls([&app](WebKitScriptMessageReply* reply, bool ok, const std::string& text) {
          settle_reply(app, reply, ok, text);
      }) {}

std::shared_ptr<PageSession> Application::new_session() {
    return std::make_shared<PageSession>(*this);
}

void Application::on_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
    assert(on_main_thread());
    if (js_ == nullptr) {
        // Reply values are made in the context the messages arrive in. A context of our own,
        // made before the web process starts, keeps every page from loading.
        js_ = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    }
    std::optional<std::string> text;
    if (jsc_value_is_string(message)) {
        gchar* s = jsc_value_to_string(message);
        text = s;
        g_free(s);
    }
    const std::uint64_t serial = window.session->calls.add(webkit_script_message_reply_ref(reply));
    auto responder =
        std::make_shared<BridgeResponder>(*this, std::weak_ptr(window.session), serial);
    router_->handle(origin_of(webkit_web_view_get_uri(window.view)), window.label, text,
                    std::move(responder), window.session->stop);
}

void Application::plugin(const PluginCall& call, Responder& responder) {
    assert(on_main_thread());
    Window* w = find(call.window);
    PluginStep step = plugins_.decide(call, w != nullptr);
    switch (step.kind) {
    case PluginStep::Kind::Answer:
        break;
    case PluginStep::Kind::Refuse:
        return responder.reject(std::move(step.refusal));
    case PluginStep::Kind::Drag:
        begin_drag(*w);
        break;
    case PluginStep::Kind::Maximize:
        toggle_maximize(*w);
        break;
    }
    responder.resolve(std::move(step.answer));
}

} // namespace kestrix::shell::gtk
