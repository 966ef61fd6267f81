// The application's life and its windows: building it, the loop, the windows and their
// requests, the page's loads and deaths, the outbox's drain and the exit. The bridge's WebKit
// side is in wkg.bridge.cpp. Main thread only, except where a function says otherwise.
#include "gtk.backend.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <unistd.h>

namespace kestrix::shell {

Builder::Builder() : state_(std::make_unique<State>()), key_(make_bridge_key()) {}

namespace {

// A fault for the tests of the page's revival, in a build that honours automation only: the
// start page is served once, and refused when it is asked for again.
AssetLookup refuse_start_page_again(AssetLookup assets, const WindowConfig& window) {
    std::string start = window.url;
    if (!start.starts_with('/')) {
        start.insert(start.begin(), '/');
    }
    auto served = std::make_shared<std::atomic<bool>>(false);
    return [assets = std::move(assets), start = std::move(start),
            served](std::string_view path) -> std::optional<Served> {
        if (path == start && served->exchange(true)) {
            return std::nullopt;
        }
        return assets(path);
    };
}

} // namespace

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
    if (!factory_) {
        return unexpected(Error{"no command handler was registered"});
    }
    if (context.windows.empty()) {
        return unexpected(Error{"the configuration declares no window"});
    }
    if (!context.assets) {
        return unexpected(Error{"the configuration has no asset table"});
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return unexpected(Error{"cannot open display"});
    }
    auto given = [this](std::string_view arg) {
        return std::find(args_.begin(), args_.end(), arg) != args_.end();
    };
    const bool automation = automation_ && given("--automation");
    if (automation && given("--refuse-start-page-again")) {
        context.assets = refuse_start_page_again(std::move(context.assets), context.windows[0]);
    }
    return std::unique_ptr<App>(new gtk::Application(
        std::move(context), std::move(state_), std::move(key_), std::move(factory_), automation));
}

namespace gtk {

namespace {
constexpr std::string_view TARGET = "kestrix::shell";
std::thread::id main_thread_id;
} // namespace

bool on_main_thread() {
    return std::this_thread::get_id() == main_thread_id;
}

Application::Application(AppContext context, std::unique_ptr<State> state, std::string key,
                         HandlerFactory factory, bool automation)
    : context_(std::move(context)), state_(std::move(state)), key_(std::move(key)),
      factory_(std::move(factory)), automation_(automation) {
    main_thread_id = std::this_thread::get_id();
    handler_ = factory_(*this);
    router_ = std::make_unique<MessageRouter>(
        context_, key_, handler_,
        [this](const PluginCall& call, Responder& responder) { plugin(call, responder); });
}

Application::~Application() {
    if (js_ != nullptr) {
        g_object_unref(js_);
    }
}

void Application::create_windows() {
    assert(on_main_thread());
    web_context_ = webkit_web_context_new();
    register_scheme(web_context_, &context_);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(
            web_context_, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                auto* self = static_cast<Application*>(data);
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info,
                                                 self->context_.identity.product_name.c_str());
                const Version& v = self->context_.identity.version;
                webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                                     return static_cast<Application*>(d)->automation_view();
                                 }),
                                 self);
            }),
            this);
    }
    const std::string script = context_.global_bridge ? bridge_script(key_) : std::string();
    for (const WindowConfig& config : context_.windows) {
        auto entry = std::make_unique<Window>();
        entry->app = this;
        entry->session = new_session();
        entry->label = config.label;
        entry->config = &config;
        entry->window = make_window(config, context_.icon);
        entry->view = make_view(*entry, web_context_, script, automation_, config);
        gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(entry->view));
        g_signal_connect(entry->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* w = static_cast<Window*>(data);
                             w->app->on_window_gone(*w);
                         }),
                         entry.get());
        load_start_page(entry->view, config);
        if (config.visible) {
            gtk_widget_show_all(GTK_WIDGET(entry->window));
        }
        if (config.focus) {
            gtk_widget_grab_focus(GTK_WIDGET(entry->view));
        }
        std::lock_guard lock(windows_mutex_);
        windows_.emplace(config.label, std::move(entry));
    }
}

WebKitWebView* Application::automation_view() {
    assert(on_main_thread());
    Window* w = find("main");
    return w != nullptr ? w->view : nullptr;
}

void Application::run() {
    assert(on_main_thread());
    create_windows();
    gtk_main();
    // No clean-up of our own is owed at this point; workers may still be parked in the pools.
    // The log's writer gets a short while for its last lines, then is left behind.
    log::drain(log::DRAIN_AT_EXIT);
    std::fflush(nullptr);
    _exit(exit_code_);
}

Window* Application::find(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

bool Application::has_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    return windows_.find(label) != windows_.end();
}

void Application::on_window_gone(Window& window) {
    assert(on_main_thread());
    window.session->calls.reject_all("\"the window was closed\"");
    std::unique_ptr<Window> gone;
    bool last = false;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(window.label);
        if (it != windows_.end()) {
            gone = std::move(it->second);
            windows_.erase(it);
        }
        last = windows_.empty();
    }
    if (last) {
        gtk_main_quit();
    }
    // GTK is still taking the widgets apart and their handlers point at this entry: free it
    // once the loop is idle again, never inside the destroy signal.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
        gone.release(), +[](gpointer data) { delete static_cast<Window*>(data); });
}

void Application::on_page_loading(Window& window) {
    assert(on_main_thread());
    // Calls of the old page will never be read: settle them now and cut the late answers off.
    window.session->calls.reject_all("\"the page was loaded again\"");
    window.session = new_session();
}

void Application::on_page_died(Window& window, std::string_view reason) {
    assert(on_main_thread());
    log::error(TARGET, "the launcher's page went away", {{"reason", std::string(reason)}});
    // Nobody reads these answers: a call waiting on the network ends its transfer now (nothing
    // bounds such a wait), while one writing to the store runs to its end.
    window.session->stop->request();
    const std::size_t running = window.session->calls.size();
    const PageRevival::Step step = window.revival.died(
        PageRevival::Clock::now(), running > 0, gtk_widget_get_visible(GTK_WIDGET(window.window)));
    if (window.revival.waiting()) {
        // Their answers go nowhere; what they still do (an install, a launch's hold) is let
        // finish before the page starts its own calls again.
        log::info(TARGET, "the launcher's page loads again once the calls still running have ended",
                  {{"calls", std::to_string(running)}});
        window.session->calls.when_settled([this, label = window.label] {
            later([this, label] {
                Window* w = find(label);
                if (w != nullptr) {
                    revive(*w,
                           w->revival.calls_ended(gtk_widget_get_visible(GTK_WIDGET(w->window))));
                }
            });
        });
    }
    revive(window, step);
}

void Application::on_page_loaded(Window& window, std::optional<std::string> error) {
    assert(on_main_thread());
    if (!window.revival.loading()) {
        return;
    }
    const PageRevival::Step step = window.revival.load_ended(!error);
    if (!error) {
        log::info(TARGET, "the launcher's page was loaded again");
    }
    revive(window, step, error.value_or(""));
}

void Application::revive(Window& window, PageRevival::Step step, std::string_view error) {
    assert(on_main_thread());
    constexpr int EXIT_PAGE_LOST = 1;
    constexpr auto SPAN_SECS =
        std::chrono::duration_cast<std::chrono::seconds>(PageRevival::SPAN).count();
    switch (step) {
    case PageRevival::Step::None:
        return;
    case PageRevival::Step::Load:
        // The shell's own load, which the load-once rule lets through as it did the first.
        window.navigation.allow_next_load();
        load_start_page(window.view, *window.config);
        return;
    case PageRevival::Step::TooOften:
        log::error(TARGET, "the launcher's page went away too often, so the launcher ends",
                   {{"times", std::to_string(PageRevival::DEATHS_TOO_MANY)},
                    {"within_secs", std::to_string(SPAN_SECS)}});
        break;
    case PageRevival::Step::Hidden:
        // A launch hid the window and the page that would have closed it is gone: the launcher
        // would stay on, out of sight, for ever.
        log::error(TARGET,
                   "the launcher's page went away while its window was hidden, so the launcher "
                   "ends");
        break;
    case PageRevival::Step::NotBack:
        log::error(TARGET, "the launcher's page would not load again, so the launcher ends",
                   {{"error", std::string(error)}});
        break;
    }
    request_exit(EXIT_PAGE_LOST);
}

Result<void> Application::window_request(std::string_view label, Request request) {
    if (!has_window(label)) {
        return unexpected(Error{fmt::format("no window labelled {}", label)});
    }
    auto act = [this, label = std::string(label), request] {
        Window* w = find(label);
        if (w == nullptr) {
            return;
        }
        switch (request) {
        case Request::Hide:
            gtk_widget_hide(GTK_WIDGET(w->window));
            break;
        case Request::Show:
            gtk_widget_show_all(GTK_WIDGET(w->window));
            gtk_window_present(w->window);
            break;
        case Request::Close:
            gtk_widget_destroy(GTK_WIDGET(w->window));
            break;
        }
    };
    post(std::move(act));
    return {};
}

Result<void> Application::hide_window(std::string_view label) {
    return window_request(label, Request::Hide);
}
Result<void> Application::show_window(std::string_view label) {
    return window_request(label, Request::Show);
}
Result<void> Application::close_window(std::string_view label) {
    return window_request(label, Request::Close);
}

Result<void> Application::emit(std::string_view event, std::string payload_json) {
    // The text is spliced into a script: only well-formed JSON may go in.
    if (!Json::accept(payload_json)) {
        return unexpected(Error{"the event payload is not JSON"});
    }
    {
        std::lock_guard lock(windows_mutex_);
        if (windows_.empty()) {
            return unexpected(Error{"no web view is open"});
        }
    }
    schedule_drain(outbox_.push_event(event, payload_json));
    return {};
}

void Application::schedule_drain(Outbox::Wake wake) {
    // About one frame at 60 Hz: the page cannot show events faster than it paints.
    constexpr guint EVENT_DELAY_MS = 16;
    auto run = +[](gpointer data) -> gboolean {
        static_cast<Application*>(data)->drain();
        return G_SOURCE_REMOVE;
    };
    if (wake == Outbox::Wake::Now) {
        g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
    } else if (wake == Outbox::Wake::Soon) {
        g_timeout_add_full(G_PRIORITY_DEFAULT, EVENT_DELAY_MS, run, this, nullptr);
    }
}

void Application::later(Outbox::Task task) {
    schedule_drain(outbox_.push_task(std::move(task)));
}

void Application::post(Outbox::Task task) {
    // At once only when nothing pushed earlier still waits, so that work posted on the main
    // thread cannot overtake events on their way to the page.
    if (on_main_thread() && !draining_ && outbox_.idle()) {
        task();
        return;
    }
    schedule_drain(outbox_.push_task(std::move(task)));
}

void Application::drain() {
    assert(on_main_thread());
    draining_ = true;
    for (auto& item : outbox_.drain()) {
        if (auto* script = std::get_if<Outbox::Script>(&item)) {
            std::vector<WebKitWebView*> views;
            {
                std::lock_guard lock(windows_mutex_);
                for (auto& [label, w] : windows_) {
                    // A dead page's events go nowhere, as its answers do.
                    if (!w->revival.waiting()) {
                        views.push_back(w->view);
                    }
                }
            }
            for (WebKitWebView* view : views) {
                webkit_web_view_evaluate_javascript(view, script->text.c_str(),
                                                    static_cast<gssize>(script->text.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        } else {
            std::get<Outbox::Task>(item)();
        }
    }
    draining_ = false;
}

void Application::request_exit(int code) {
    post([this, code] {
        exit_code_ = code;
        gtk_main_quit();
    });
}

std::string Application::package_version() const {
    return context_.package.version.to_string();
}

asio::any_io_executor Application::runtime() {
    return runtime_.executor();
}

asio::thread_pool& Application::blocking_pool() {
    return runtime_.blocking_pool();
}

} // namespace gtk
} // namespace kestrix::shell
