// A drop target in a process of its own, as a host's track would be: a GTK
// window titled "Kelo drop target" that accepts dropped files (text/uri-list)
// and prints each dropped URI on a line of its own, then exits.
#include <gtk/gtk.h>
#include <cstdio>

namespace
{
    void onDataReceived (GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer)
    {
        if (auto** uris = gtk_selection_data_get_uris (data))
        {
            for (auto** uri = uris; *uri != nullptr; ++uri)
                std::printf ("%s\n", *uri);
            std::fflush (stdout);
            g_strfreev (uris);
        }

        gtk_drag_finish (context, TRUE, FALSE, time);
        gtk_main_quit();
    }
}

int main (int argc, char** argv)
{
    gtk_init (&argc, &argv);

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "Kelo drop target");
    gtk_window_set_default_size (GTK_WINDOW (window), 300, 300);
    gtk_window_move (GTK_WINDOW (window), argc > 2 ? atoi (argv[1]) : 1250, argc > 2 ? atoi (argv[2]) : 100);

    static const GtkTargetEntry uriList = { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (onDataReceived), nullptr);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), nullptr);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
