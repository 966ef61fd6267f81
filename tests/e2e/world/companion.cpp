// A demo companion: shows a small window naming itself and the version it was started with,
// so that a person watching the demo sees the launch. The faulty build ends with exit code 1
// after two seconds, inside the launcher's health hold, to show the rollback.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef DEMO_NAME
#define DEMO_NAME "Companion"
#endif

int main(int argc, char** argv) {
    std::string version = "?";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            version = argv[i + 1];
        }
    }
    const char* channel = std::getenv("SKN_RELEASE_CHANNEL");
    std::printf("%s %s started (channel %s)\n", DEMO_NAME, version.c_str(),
                channel ? channel : "-");
    std::fflush(stdout);
#ifdef DEMO_FAULTY
    g_timeout_add_seconds(
        2, [](gpointer) -> gboolean { std::exit(1); }, nullptr);
#endif
    if (!gtk_init_check(&argc, &argv)) {
        // No display: stay up like a real companion would, so the health hold sees it running.
        g_usleep(G_USEC_PER_SEC * 120);
        return 0;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string title = std::string(DEMO_NAME) + " " + version;
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 160);
    std::string text = std::string("<span size='x-large'>") + DEMO_NAME + "</span>\nversion " +
                       version + " · channel " + (channel ? channel : "-") +
                       "\n\n(demo companion started by the launcher)";
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), text.c_str());
    gtk_container_add(GTK_CONTAINER(window), label);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
