#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

/** The helper's views: one web view in a GtkPlug for each editor, what each
    remembers, and the state the helper's parts share. Everything here runs on
    GTK's main thread.
*/
namespace WebHelper
{
    struct View
    {
        uint32_t id = 0;
        GtkWidget* plug = nullptr;
        WebKitWebView* web = nullptr;
        WebKitUserContentManager* content = nullptr;
        std::string ownAddress;      // the last address the plug-in asked for
        std::string failedAddress;   // tried again while our error page shows
        guint retryTimer = 0;
        int failedInARow = 0;        // tries of the top document that failed since one answered
        int serverErrorStatus = 0;   // a 5xx answer for the top document, refused as it arrived

        gint64 webProcessSinceUs = 0;
        int webProcessDiedYoungInARow = 0;
        guint reloadTimer = 0;
        bool webProcessRanAnotherOrigin = false;   // a document not of our origin ran in it, in any frame
        bool widgetsDestroyed = false;   // the plug and the web view in it, by GTK when the embedder's window went first

        bool keysStayInPage = false;   // the focus is in a field, an editable element or a frame
        std::set<guint16> pressesSentToHost;

        gint64 lastPressInViewUs = 0;      // the last mouse press in the page, 0 when none yet
        bool pressTookFocusBack = false;   // the focus lost since that press was taken back
        guint focusReturnIdle = 0;
    };

    extern WebKitWebContext* context;
    extern bool developerTools;   // the page developers' flavour: the inspector and the engine's whole menu
    extern std::map<uint32_t, View*> views;
    extern GtkTargetList* dragTargets;

    /** Writes a frame to the plug-in; the helper quits when it cannot. */
    void send (uint32_t viewId, char command, const std::string& payload);

    /** Makes a view from the page's scripts, and tells the plug-in its plug. */
    void createView (uint32_t id, const std::string& scripts);
    void destroyView (uint32_t id);
}
