#pragma once

#include "HelperViews.h"

/** Keys in a view: where the page's focus is (a field keeps every key), the
    presses the page did not take and their releases, which go to the host,
    and the zoom keys, which go to the editor.
*/
namespace WebHelper
{
    /** Run in the bridge's world: says "field" or "page" as the focus moves. */
    extern const char* const focusTrackerScript;

    void onKeysMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    gboolean onKeyNotTakenByPage (GtkWidget*, GdkEventKey* event, gpointer data);
    gboolean onKeyRelease (GtkWidget*, GdkEventKey* event, gpointer data);

    /** The zoom the engine applies to every page by itself (the desktop's font resolution over 96 dpi). */
    double fontResolutionZoom();
}
