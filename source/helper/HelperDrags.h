#pragma once

#include "HelperViews.h"

/** Drags out of a view (a take dragged into the host) and files dropped on
    the editor, handed to the page as a browser would.
*/
namespace WebHelper
{
    /** Starts a drag of the file at uri from the view, with the button the user
        holds; the plug-in is told how it ended (dragEnded), once.
    */
    void startDrag (View& view, const std::string& uri);

    void onDragDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer);
    void onDragEnded (GtkWidget* widget, GdkDragContext*, gpointer);
    gboolean onDragFailed (GtkWidget*, GdkDragContext*, GtkDragResult, gpointer);

    /** Reads the dropped files on a thread of its own, then hands them to the view's page. */
    void dropFiles (const View& view, const std::string& payload);
}
