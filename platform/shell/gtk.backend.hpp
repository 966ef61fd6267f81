#pragma once
// The GTK + WebKitGTK application behind `App` and `AppHandle`. Internal to the shell.
//
// Threading: GTK, WebKit and JavaScriptCore objects are touched on the main thread only (the
// thread that built the application and runs the loop); functions that do so assert it. Other
// threads reach the main thread only through `post`, which queues the work in the outbox and
// never waits for it.
#include "platform/shell/app.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/outbox.hpp"
#include "platform/shell/page.hpp"
#include "platform/shell/runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace kestrix::shell::gtk {

bool on_main_thread();

class Application;

// The calls of one loaded page. Replaced when the page loads again; a completion holds only a
// weak reference, so an answer for the old page does nothing.
struct PageSession {
    explicit PageSession(Application& app);
    PendingCalls<WebKitScriptMessageReply*> calls;
    // Asked when the page's web process dies: its calls' waits on the network end.
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
};

struct Press {
    gint button;
    gint x_root;
    gint y_root;
    guint32 time;
};

struct Window {
    Application* app = nullptr;
    std::string label;
    const WindowConfig* config = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageSession> session;
    std::optional<Press> press; // the left button is down on the view
    NavigationRule navigation;
    PageRevival revival;
};

class Application final : public App, public AppHandle {
public:
    Application(AppContext context, std::unique_ptr<State> state, std::string key,
                HandlerFactory factory, bool automation);
    ~Application() override;

    [[noreturn]] void run() override;

    bool has_window(std::string_view label) const override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> close_window(std::string_view label) override;
    Result<void> emit(std::string_view event, std::string payload_json) override;
    void request_exit(int code) override;
    std::string package_version() const override;
    asio::any_io_executor runtime() override;
    asio::thread_pool& blocking_pool() override;
    State& state() override { return *state_; }

    // Main thread only.
    void on_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
    void on_window_gone(Window& window);
    void on_page_loading(Window& window);
    void on_page_died(Window& window, std::string_view reason);
    // The load of the page ended: whole, or with the error's text.
    void on_page_loaded(Window& window, std::optional<std::string> error);
    WebKitWebView* automation_view();
    const AppContext& context() const { return context_; }
    JSCContext* js() const { return js_; }

    // Any thread: runs `task` on the main thread (at once when already there).
    void post(Outbox::Task task);

private:
    enum class Request { Hide, Show, Close };
    Result<void> window_request(std::string_view label, Request request);
    void create_windows();
    void drain();
    // Runs `task` on the main thread from a later drain, never at once.
    void later(Outbox::Task task);
    void revive(Window& window, PageRevival::Step step, std::string_view error = {});
    // Runs drain() on the main thread as the outbox asks (at once, or within a frame);
    // callable from any thread.
    void schedule_drain(Outbox::Wake wake);
    void plugin(const PluginCall& call, Responder& responder);
    std::shared_ptr<PageSession> new_session();
    Window* find(std::string_view label);

    AppContext context_;
    std::unique_ptr<State> state_;
    std::string key_;
    HandlerFactory factory_;
    bool automation_;
    CommandHandler handler_;
    std::unique_ptr<MessageRouter> router_;
    WebKitWebContext* web_context_ = nullptr;
    JSCContext* js_ = nullptr;

    mutable std::mutex windows_mutex_; // guards the table; GTK objects stay main-thread only
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;

    Outbox outbox_;
    bool draining_ = false; // main thread only: drain() is running its items
    int exit_code_ = 0;
    PluginCommands plugins_;

    Runtime runtime_; // first to go, so no worker outlives the rest
};

// gtk.window.cpp
GtkWindow* make_window(const WindowConfig& config, const Icon& icon);
void begin_drag(Window& window);
void toggle_maximize(Window& window);

// wkg.bridge.cpp
// The origin of an address as WebKit reads it ("app://localhost"); empty for none.
std::string origin_of(const gchar* uri);

// wkg.webview.cpp
WebKitWebView* make_view(Window& window, WebKitWebContext* context, std::string_view script,
                         bool automation, const WindowConfig& config);
void load_start_page(WebKitWebView* view, const WindowConfig& config);

// wkg.scheme.cpp
void register_scheme(WebKitWebContext* context, const AppContext* app);

} // namespace kestrix::shell::gtk
