// Another program's drag over X's drag-and-drop protocol: offers text/uri-list holding one
// address at a point of the screen, drops it there if the window under that point takes it, and
// prints what became of it: "no drop target", "refused", "dropped" (then ends once the target
// has read the address) or "failed".
// Usage: drop_source <x> <y> <address>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Drag {
    GdkDragContext* context = nullptr;
    GdkWindow* dest = nullptr;
    GdkDragProtocol protocol = GDK_DRAG_PROTO_NONE;
    int x = 0;
    int y = 0;
    std::string uri;
    bool dropped = false;
    int moves = 0;
};

constexpr int MOVES = 100;

void move(Drag& drag) {
    gdk_drag_motion(drag.context, drag.dest, drag.protocol, drag.x + drag.moves % 2, drag.y,
                    GDK_ACTION_COPY, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK),
                    GDK_CURRENT_TIME);
}

// Ends at once: what GTK holds is the system's to take back.
[[noreturn]] void end() {
    std::fflush(stdout);
    std::_Exit(0);
}

[[noreturn]] void finish(const char* outcome) {
    std::printf("%s\n", outcome);
    end();
}

void on_event(GdkEvent* event, gpointer data) {
    auto* drag = static_cast<Drag*>(data);
    if (event->type == GDK_DRAG_STATUS && event->dnd.context == drag->context && !drag->dropped) {
        if (gdk_drag_context_get_selected_action(drag->context) == 0) {
            // A target may refuse until it has read what is offered: the pointer moves on, a
            // pixel at a time, as a hand's would, each move after the answer to the last.
            if (++drag->moves >= MOVES) {
                gdk_drag_abort(drag->context, GDK_CURRENT_TIME);
                finish("refused");
            }
            move(*drag);
            gtk_main_do_event(event);
            return;
        }
        drag->dropped = true;
        gdk_drag_drop(drag->context, GDK_CURRENT_TIME);
        std::printf("dropped\n");
        std::fflush(stdout);
    } else if (event->type == GDK_DROP_FINISHED && event->dnd.context == drag->context) {
        end();
    }
    gtk_main_do_event(event);
}

void on_selection_get(GtkWidget*, GtkSelectionData* data, guint, guint, gpointer user) {
    const auto* drag = static_cast<Drag*>(user);
    gchar* uris[] = {const_cast<gchar*>(drag->uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
    if (drag->dropped) {
        // The target has what it was given: once the answer is sent, the drag is over.
        g_idle_add(
            +[](gpointer) -> gboolean { end(); }, nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: drop_source <x> <y> <address>, with a display\n");
        return 2;
    }
    Drag drag;
    drag.x = std::atoi(argv[1]);
    drag.y = std::atoi(argv[2]);
    drag.uri = argv[3];

    GtkWidget* owner = gtk_invisible_new();
    gtk_widget_realize(owner);
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    GList* targets = g_list_append(nullptr, GDK_ATOM_TO_POINTER(uri_list));
    drag.context = gdk_drag_begin_for_device(gtk_widget_get_window(owner), pointer, targets);
    g_list_free(targets);
    if (drag.context == nullptr) {
        finish("failed");
    }
    gdk_drag_find_window_for_screen(drag.context, nullptr, gdk_display_get_default_screen(display),
                                    drag.x, drag.y, &drag.dest, &drag.protocol);
    if (drag.dest == nullptr || drag.protocol == GDK_DRAG_PROTO_NONE) {
        finish("no drop target");
    }
    // The target reads the data from the protocol's selection, which this program holds.
    const GdkAtom selection = gdk_atom_intern_static_string("XdndSelection");
    gtk_selection_owner_set(owner, selection, GDK_CURRENT_TIME);
    gtk_selection_add_target(owner, selection, uri_list, 0);
    g_signal_connect(owner, "selection-get", G_CALLBACK(on_selection_get), &drag);
    gdk_event_handler_set(on_event, &drag, nullptr);
    gdk_drag_motion(drag.context, drag.dest, drag.protocol, drag.x, drag.y, GDK_ACTION_COPY,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK),
                    GDK_CURRENT_TIME);
    gtk_main();
    return 1;
}
