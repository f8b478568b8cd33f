#pragma once

#include "HelperViews.h"

/** A view's top document: what commits and what finishes is told to the
    plug-in; what cannot load, or answers with a server error, shows our
    error page and is tried again, backing off; a page whose web process
    died comes back reloaded.
*/
namespace WebHelper
{
    void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data);
    gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data);
    void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);

    /** Drops the waiting try of a failed address, if there is one. */
    void cancelRetry (View& view);
}
