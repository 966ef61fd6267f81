// The GTK window: frame, size, background and icon from the configuration, and the two window
// actions the page may ask for. Main thread only.
#include "gtk.backend.hpp"

#include <fmt/format.h>

#include <cassert>
#include <cmath>

namespace kestrix::shell::gtk {

namespace {

constexpr const char* CONFIG_KEY = "kestrix-window-config";

// The desktop's text scale: the screen's font resolution against the 96 dots per inch of
// 100 %. The web view zooms its page by it (GDK_DPI_SCALE, Xft.dpi), apart from the display's
// own scale, which GTK applies to the window by itself.
double text_scale(GdkScreen* screen) {
    const double dpi = screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// The page is laid out in the configured size whatever the text scale: the window grows with
// the view's zoom, so the text stays as large as the user asked and nothing is cut off.
void fit_to_text_scale(GtkWindow* window, const WindowConfig& config) {
    const double scale = text_scale(gtk_window_get_screen(window));
    const int width = static_cast<int>(std::lround(config.width * scale));
    const int height = static_cast<int>(std::lround(config.height * scale));
    gtk_window_set_default_size(window, width, height);
    if (!config.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    } else {
        gtk_window_resize(window, width, height);
    }
}

void on_resolution_changed(GdkScreen*, GParamSpec*, gpointer data) {
    assert(on_main_thread());
    auto* window = GTK_WINDOW(data);
    const auto* config =
        static_cast<const WindowConfig*>(g_object_get_data(G_OBJECT(window), CONFIG_KEY));
    fit_to_text_scale(window, *config);
}

} // namespace

GtkWindow* make_window(const WindowConfig& config, const Icon& icon) {
    assert(on_main_thread());
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    // The configuration outlives the window: the application holds it for the whole process.
    g_object_set_data(G_OBJECT(window), CONFIG_KEY, const_cast<WindowConfig*>(&config));
    fit_to_text_scale(window, config);
    // A desktop may change its text scale while the launcher runs; the view follows at once.
    g_signal_connect_object(gtk_window_get_screen(window), "notify::resolution",
                            G_CALLBACK(on_resolution_changed), window, GConnectFlags{});
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, config.focus ? TRUE : FALSE);

    if (config.background) {
        // Painted before the page is: no flash of the theme's colour while the page loads.
        const Rgba& c = *config.background;
        std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.r, c.g,
                                      c.b, c.a / 255.0);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }

    if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    return window;
}

void begin_drag(Window& window) {
    assert(on_main_thread());
    // The message comes after the press; a quick click is already released by then, and a drag
    // started without a held button would make the window follow the pointer.
    if (!window.press) {
        return;
    }
    const Press p = *window.press;
    gtk_window_begin_move_drag(window.window, p.button, p.x_root, p.y_root, p.time);
}

void toggle_maximize(Window& window) {
    assert(on_main_thread());
    if (gtk_window_is_maximized(window.window)) {
        gtk_window_unmaximize(window.window);
    } else {
        gtk_window_maximize(window.window);
    }
}

} // namespace kestrix::shell::gtk
