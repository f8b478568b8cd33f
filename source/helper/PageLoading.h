#pragma once

#include "HelperViews.h"

/** A view's top document: what commits and what finishes is told to the
    plug-in; what cannot load, or answers with a server error, shows our
    error page and is tried again, backing off; a page whose web process
    died comes back reloaded. And what ran in the view's web process.
*/
namespace WebHelper
{
    void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data);
    gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data);
    void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);

    /** Drops the waiting try of a failed address, if there is one. */
    void cancelRetry (View& view);

    /** Notes a document about to run in the view's web process, in any of
        its frames: one of another origin than our page's leaves a process
        that is no longer ours to keep or share. about: and data: documents
        are made by the page around them, which was noted itself.
    */
    void noteDocumentInWebProcess (View& view, const char* address);
}
