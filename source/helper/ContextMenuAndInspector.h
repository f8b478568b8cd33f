#pragma once

#include "HelperViews.h"

/** A view's context menu (editing in a field, none elsewhere) and, in the
    page developers' flavour, the engine's whole menu and the web inspector
    in a window of its own, opened with F12.
*/
namespace WebHelper
{
    gboolean onContextMenu (WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer);
    gboolean onOpenInspectorWindow (WebKitWebInspector* inspector, gpointer);
    gboolean onInspectorAttach (WebKitWebInspector* inspector, gpointer);
    gboolean onKeyForInspector (GtkWidget* widget, GdkEventKey* event, gpointer);
}
