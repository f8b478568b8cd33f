#pragma once

#include "HelperViews.h"

/** What a page may make of what it is given: nothing becomes a file (what
    the engine cannot show, attachments and downloads are refused), a server
    error for the top document counts as unreachable, and no page opens a
    window or closes itself.
*/
namespace WebHelper
{
    gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
    void onDownloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer);
    GtkWidget* onCreateWindow (WebKitWebView*, WebKitNavigationAction*, gpointer);
    void onCloseRequest (WebKitWebView*, gpointer);
}
