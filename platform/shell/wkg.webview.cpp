// The web view: the bridge script and its message handler, the navigation rule's questions,
// the context menu, the press record for window drags, the page's background, and the reports
// of its loads and of its web process's end. Main thread only.
#include "gtk.backend.hpp"

#include "base/log.hpp"

#include <cassert>
#include <string>

namespace kestrix::shell::gtk {

namespace {

constexpr std::string_view TARGET = "kestrix::shell";

std::string start_uri(const WindowConfig& config) {
    std::string path = config.url;
    while (!path.empty() && path.front() == '/') {
        path.erase(path.begin());
    }
    return std::string(LOCAL_ORIGIN) + "/" + path;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app->on_message(*window, message, reply);
    return TRUE; // the reply is kept and answered exactly once, now or later
}

// Carries out the navigation rule's verdict: TRUE when the decision was taken here.
gboolean carry_out(WebKitPolicyDecision* decision, NavigationRule::Verdict verdict) {
    switch (verdict) {
    case NavigationRule::Verdict::Load:
    case NavigationRule::Verdict::Stay:
        return FALSE;
    case NavigationRule::Verdict::Foreign:
        // Addresses outside the launcher open only through the program's own open_link.
        log::warn(TARGET, "navigation away from the launcher's pages was refused");
        break;
    case NavigationRule::Verdict::Again:
        log::warn(TARGET, "a second load of the launcher's page was refused");
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only a navigation's document comes here; whatever is not the launcher's own was
        // refused when it started.
        const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(
            WEBKIT_RESPONSE_POLICY_DECISION(decision));
        return carry_out(decision, window->navigation.document(main_frame));
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const gchar* loaded = webkit_web_view_get_uri(view);
    // A reload, a step through history or a form sent to a fragment loads the page again.
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    const Navigation navigation{
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        .own_page = is_local_origin(origin_of(uri)),
        .plain =
            kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_OTHER,
        .loaded = loaded != nullptr ? loaded : "",
        .target = uri != nullptr ? uri : "",
    };
    return carry_out(decision, window->navigation.decide(navigation));
}

// The menu keeps only what edits or copies a selection: the default one offers Back, Forward,
// Stop and Reload, and links and images would offer to open them.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            break;
        default:
            webkit_context_menu_remove(menu, item);
            break;
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE; // TRUE: no menu at all
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
        window->press = Press{static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                              static_cast<gint>(event->y_root), event->time};
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == 1) {
        static_cast<Window*>(data)->press.reset();
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        window->app->on_page_loading(*window);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window->app->on_page_loaded(*window, std::nullopt);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app->on_page_loaded(*window, std::string(error != nullptr ? error->message : ""));
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::string_view why = "the web process was ended on request";
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) {
        why = "the web process crashed";
    } else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
        why = "the web process went over its memory limit";
    }
    window->app->on_page_died(*window, why);
}

void on_close(WebKitWebView*, gpointer data) {
    // A WebDriver session ending, or the page closing itself: the window goes with it.
    auto* window = static_cast<Window*>(data);
    gtk_widget_destroy(GTK_WIDGET(window->window));
}

} // namespace

WebKitWebView* make_view(Window& window, WebKitWebContext* context, std::string_view script,
                         bool automation, const WindowConfig& config) {
    assert(on_main_thread());
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!script.empty()) {
        const std::string pattern = std::string(LOCAL_ORIGIN) + "/*";
        const gchar* allow[] = {pattern.c_str(), nullptr};
        const std::string source(script);
        WebKitUserScript* user_script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, user_script);
        webkit_user_script_unref(user_script);
    }
    const std::string signal = "script-message-with-reply-received::" + std::string(HANDLER_NAME);
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), &window);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm, std::string(HANDLER_NAME).c_str(), nullptr);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    if (config.background) {
        const Rgba& c = *config.background;
        GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
    }

    // Anything dropped on the view would be loaded, and a javascript: address run in the page,
    // without passing the navigation rule.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &window);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &window);
    g_signal_connect(view, "close", G_CALLBACK(on_close), &window);
    return view;
}

void load_start_page(WebKitWebView* view, const WindowConfig& config) {
    assert(on_main_thread());
    webkit_web_view_load_uri(view, start_uri(config).c_str());
}

} // namespace kestrix::shell::gtk
