// A drag source in a process of its own, as a file manager would be: a GTK
// window titled "Kelo drop source" that offers the URIs it is given
// (text/uri-list) when a drag starts on it, and exits when the drag ends.
// Usage: kelo_drop_source <x> <y> <uri>...
#include <gtk/gtk.h>
#include <cstdlib>

namespace
{
    gchar** offered = nullptr;

    void onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer)
    {
        gtk_selection_data_set_uris (selection, offered);
    }
}

int main (int argc, char** argv)
{
    gtk_init (&argc, &argv);

    if (argc < 4)
        return 2;

    offered = argv + 3;   // argv ends with a null pointer, as the list must

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "Kelo drop source");
    gtk_window_set_default_size (GTK_WINDOW (window), 200, 200);
    gtk_window_move (GTK_WINDOW (window), atoi (argv[1]), atoi (argv[2]));

    static const GtkTargetEntry uriList = { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    gtk_drag_source_set (window, GDK_BUTTON1_MASK, &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect (window, "drag-data-get", G_CALLBACK (onDataGet), nullptr);
    g_signal_connect (window, "drag-end", G_CALLBACK (+[] (GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), nullptr);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
