#include "HelperFocus.h"
#include "ClickFocus.h"

#include <gtk/gtkx.h>

namespace
{
    using namespace WebHelper;

    // The window just below the root that holds this one: the window
    // manager's frame of the top-level window, or that window itself.
    Window topLevelOf (Display* display, Window window)
    {
        // A host's windows are a few levels deep; a bound keeps a broken tree finite.
        for (int depth = 0; depth < 64 && window != 0; ++depth)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                XFree (children);
            if (parent == root || parent == 0)
                return window;

            window = parent;
        }

        return 0;
    }

    bool focusIsInTopLevelOf (GtkWidget* plug)
    {
        auto* gdkDisplay = gtk_widget_get_display (plug);
        auto* display = GDK_DISPLAY_XDISPLAY (gdkDisplay);
        gdk_x11_display_error_trap_push (gdkDisplay);   // a host's window may go at any moment

        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);
        const auto ours = topLevelOf (display, GDK_WINDOW_XID (gtk_widget_get_window (plug)));
        const auto inOurs = focus != None && focus != PointerRoot && ours != 0 && topLevelOf (display, focus) == ours;

        gdk_x11_display_error_trap_pop_ignored (gdkDisplay);
        return inOurs;
    }

    bool pointerIsIn (GtkWidget* widget)
    {
        auto* window = gtk_widget_get_window (widget);
        auto* pointer = gdk_seat_get_pointer (gdk_display_get_default_seat (gtk_widget_get_display (widget)));
        gint x = -1, y = -1;
        gdk_window_get_device_position (window, pointer, &x, &y, nullptr);
        return x >= 0 && y >= 0 && x < gdk_window_get_width (window) && y < gdk_window_get_height (window);
    }

    gboolean onPressInView (GtkWidget*, GdkEventButton*, gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        view.lastPressInViewUs = g_get_monotonic_time();
        view.pressTookFocusBack = false;
        return FALSE;
    }

    // After the plug's own handling of the loss: the page's element has lost
    // the focus by then, and taking it again asks the embedder for it.
    gboolean takeFocusBack (gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        view.focusReturnIdle = 0;

        if (! view.widgetsDestroyed && ! gtk_window_has_toplevel_focus (GTK_WINDOW (view.plug)))
            gtk_widget_grab_focus (GTK_WIDGET (view.web));   // GtkPlug sends XEMBED_REQUEST_FOCUS

        return G_SOURCE_REMOVE;
    }

    void onPlugFocusChanged (GObject*, GParamSpec*, gpointer data)
    {
        auto& view = *static_cast<View*> (data);

        if (view.widgetsDestroyed || gtk_window_has_toplevel_focus (GTK_WINDOW (view.plug)) || ! gtk_widget_get_realized (view.plug))
            return;

        FocusLoss loss;
        loss.msSincePressInView = view.lastPressInViewUs > 0 ? (g_get_monotonic_time() - view.lastPressInViewUs) / 1000 : -1;
        loss.pressTookFocusBackAlready = view.pressTookFocusBack;
        loss.pointerInView = pointerIsIn (view.plug);
        loss.focusInOurTopLevel = focusIsInTopLevelOf (view.plug);

        if (! takesFocusBack (loss) || view.focusReturnIdle != 0)
            return;

        view.pressTookFocusBack = true;
        view.focusReturnIdle = g_idle_add (takeFocusBack, &view);
    }
}

namespace WebHelper
{
    void keepFocusThroughClicks (View& view)
    {
        g_signal_connect (view.web, "button-press-event", G_CALLBACK (onPressInView), &view);
        g_signal_connect (view.plug, "notify::has-toplevel-focus", G_CALLBACK (onPlugFocusChanged), &view);
    }
}
