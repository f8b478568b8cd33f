#include "ContextMenuAndInspector.h"

namespace
{
    using namespace WebHelper;

    bool isEditingAction (WebKitContextMenuAction action)
    {
        return action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY
            || action == WEBKIT_CONTEXT_MENU_ACTION_PASTE || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    }
}

namespace WebHelper
{
    // A page inside a plug-in is no browser: in a field the menu offers
    // editing (cut, copy, paste, select all), and elsewhere there is none.
    gboolean onContextMenu (WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer)
    {
        if (developerTools)
            return FALSE;

        if (! webkit_hit_test_result_context_is_editable (hit))
            return TRUE;

        for (auto* items = webkit_context_menu_get_items (menu); items != nullptr;)
        {
            auto* item = static_cast<WebKitContextMenuItem*> (items->data);
            items = items->next;

            if (webkit_context_menu_item_is_separator (item) || ! isEditingAction (webkit_context_menu_item_get_stock_action (item)))
                webkit_context_menu_remove (menu, item);
        }

        return webkit_context_menu_get_n_items (menu) == 0;
    }

    // The inspector in a window of its own: the plug-in's window has no room
    // to share, and the engine's own window would belong to the plug.
    gboolean onOpenInspectorWindow (WebKitWebInspector* inspector, gpointer)
    {
        auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title (GTK_WINDOW (window), "Kelo Web Inspector");
        gtk_window_set_default_size (GTK_WINDOW (window), 1000, 700);
        gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (webkit_web_inspector_get_web_view (inspector)));
        g_signal_connect_swapped (inspector, "closed", G_CALLBACK (gtk_widget_destroy), window);
        gtk_widget_show_all (window);
        return TRUE;
    }

    // The engine attaches the inspector to a view as large as ours at first.
    gboolean onInspectorAttach (WebKitWebInspector* inspector, gpointer)
    {
        g_idle_add ([] (gpointer data) -> gboolean
                    {
                        webkit_web_inspector_detach (WEBKIT_WEB_INSPECTOR (data));
                        return G_SOURCE_REMOVE;
                    }, inspector);
        return FALSE;
    }

    // In the page developers' flavour, F12 opens the web inspector.
    gboolean onKeyForInspector (GtkWidget* widget, GdkEventKey* event, gpointer)
    {
        if (! developerTools || event->keyval != GDK_KEY_F12)
            return FALSE;

        webkit_web_inspector_show (webkit_web_view_get_inspector (WEBKIT_WEB_VIEW (widget)));
        return TRUE;
    }
}
