// Kelo's web helper: runs GTK 3 and WebKitGTK in a process of its own, so that
// neither ever loads into a host. It shows one web view per editor inside a
// GtkPlug that the editor embeds (XEmbed), and talks to the plug-in over
// standard input and output in the frames of HelperProtocol.h.
//
// Usage: KeloWebHelper <browser data folder>

#include "webview/HelperProtocol.h"
#include "KeptWebProcess.h"
#include "ProfileSnapshot.h"
#include "ScriptText.h"
#include "UnreachablePage.h"
#include "WebProcessSandbox.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <utility>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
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
        bool webProcessRanAnotherOrigin = false;   // a document not of our origin committed in it
        bool widgetsDestroyed = false;   // the plug and the web view in it, by GTK when the embedder's window went first

        bool keysStayInPage = false;   // the focus is in a field, an editable element or a frame
        std::set<guint16> pressesSentToHost;
    };

    WebKitWebContext* context = nullptr;
    bool developerTools = false;   // the page developers' flavour: the inspector and the engine's whole menu
    std::map<uint32_t, View*> views;
    bool closedViewRanAnotherOrigin = false;   // since no view was open: its web process may be shared
    std::string incoming;
    GtkTargetList* dragTargets = nullptr;
    std::string dragUri;

    void send (uint32_t viewId, char command, const std::string& payload)
    {
        const auto bytes = HelperProtocol::frame (viewId, command, payload);   // empty when over the limit
        size_t done = 0;

        while (done < bytes.size())
        {
            const auto written = ::write (STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            if (written <= 0)
            {
                gtk_main_quit();
                return;
            }
            done += (size_t) written;
        }
    }

    // Pages may try to open windows or close themselves; the editor ignores both.
    GtkWidget* onCreateWindow (WebKitWebView*, WebKitNavigationAction*, gpointer)   { return nullptr; }
    void onCloseRequest (WebKitWebView*, gpointer) {}

    gboolean onPlugDeleted (GtkWidget*, GdkEvent*, gpointer)
    {
        return TRUE;   // keep the plug: its embedder may come back
    }

    // A host that destroys its window before the editor is closed takes the
    // plug's window with it, and GTK then destroys the plug and the view.
    void onPlugDestroyed (GtkWidget*, gpointer data)
    {
        static_cast<View*> (data)->widgetsDestroyed = true;
    }

    void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* view = static_cast<View*> (data);
        auto* value = webkit_javascript_result_get_js_value (result);

        if (jsc_value_is_string (value))
        {
            auto* text = jsc_value_to_string (value);
            send (view->id, HelperProtocol::pageMessage, text);
            g_free (text);
        }
    }

    // Scheme, host and port, with the scheme's default port filled in.
    std::string originOf (const std::string& address)
    {
        auto* uri = g_uri_parse (address.c_str(), G_URI_FLAGS_NONE, nullptr);

        if (uri == nullptr)
            return {};

        const std::string scheme = g_uri_get_scheme (uri) != nullptr ? g_uri_get_scheme (uri) : "";
        const std::string host = g_uri_get_host (uri) != nullptr ? g_uri_get_host (uri) : "";
        auto port = g_uri_get_port (uri);
        g_uri_unref (uri);

        if (port < 0)
            port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;

        return scheme + "://" + host + ":" + std::to_string (port);
    }

    // Whether every web process of the open views ran only our own pages.
    bool webProcessesRanOnlyOurPages()
    {
        if (closedViewRanAnotherOrigin)
            return false;

        for (const auto& [id, open] : views)
            if (open->webProcessRanAnotherOrigin)
                return false;

        return true;
    }

    void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data)
    {
        // Only a new document replaces the page: a load that the view refuses
        // (a download, an attachment) or that fails never commits.
        if (event == WEBKIT_LOAD_COMMITTED)
            if (const auto* uri = webkit_web_view_get_uri (web))
            {
                auto& view = *static_cast<View*> (data);
                if (! g_str_has_prefix (uri, "about:") && originOf (uri) != originOf (view.ownAddress))
                    view.webProcessRanAnotherOrigin = true;
                send (view.id, HelperProtocol::documentCommitted, uri);
            }

        if (event == WEBKIT_LOAD_FINISHED)
            if (const auto* uri = webkit_web_view_get_uri (web))
                send (static_cast<View*> (data)->id, HelperProtocol::loadFinished, uri);
    }

    void cancelRetry (View& view)
    {
        if (view.retryTimer != 0)
            g_source_remove (view.retryTimer);
        view.retryTimer = 0;
    }

    gboolean onRetry (gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        view.retryTimer = 0;

        if (! view.failedAddress.empty())
            webkit_web_view_load_uri (view.web, view.failedAddress.c_str());

        return G_SOURCE_REMOVE;
    }

    // What to try again when the top document failed: that address on our
    // own origin; anywhere else (a page the view was sent to), our own page.
    std::string retryAddressFor (const View& view, const std::string& failing)
    {
        if (view.ownAddress.empty() || originOf (failing) == originOf (view.ownAddress))
            return failing;

        return view.ownAddress;
    }

    // Our error page, and another try after 3 s, then 6, 12, up to 30 s, so
    // the page comes back by itself when the connection or server does.
    void showUnreachable (View& view, const std::string& failing, const std::string& reason)
    {
        view.failedAddress = retryAddressFor (view, failing);
        const auto page = unreachablePage (failing, reason, view.failedAddress);
        webkit_web_view_load_alternate_html (view.web, page.c_str(), failing.c_str(), nullptr);

        cancelRetry (view);
        const auto seconds = 3u << (view.failedInARow < 4 ? view.failedInARow : 4);
        view.retryTimer = g_timeout_add_seconds (seconds < 30 ? seconds : 30, onRetry, &view);
        ++view.failedInARow;
    }

    // The top frame could not load, or answered with a server error.
    gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        const auto serverError = std::exchange (view.serverErrorStatus, 0);

        if (failingUri == nullptr || g_str_has_prefix (failingUri, "about:"))
            return FALSE;

        if (g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        {
            if (serverError == 0)
                return FALSE;

            showUnreachable (view, failingUri, "The server answered with error " + std::to_string (serverError) + ".");
            return TRUE;
        }

        if (g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
            return FALSE;

        showUnreachable (view, failingUri, error != nullptr ? error->message : "The page could not be loaded.");
        return TRUE;
    }

    bool isAttachment (WebKitURIResponse* response)
    {
        auto* headers = webkit_uri_response_get_http_headers (response);
        const char* disposition = headers != nullptr ? soup_message_headers_get_one (headers, "Content-Disposition") : nullptr;

        if (disposition == nullptr)
            return false;

        while (*disposition == ' ' || *disposition == '\t')
            ++disposition;

        return g_ascii_strncasecmp (disposition, "attachment", 10) == 0;
    }

    // Nothing the web engine is given becomes a file: what it cannot show, or
    // is told to save, is refused in every frame. A server error for the top
    // document is treated like an unreachable page.
    gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;

        auto& view = *static_cast<View*> (data);
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION (decision);
        auto* response = webkit_response_policy_decision_get_response (responseDecision);

        if (isAttachment (response) || ! webkit_response_policy_decision_is_mime_type_supported (responseDecision))
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        if (webkit_response_policy_decision_is_main_frame_main_resource (responseDecision))
        {
            const auto status = (int) webkit_uri_response_get_status_code (response);

            if (status >= 500)
            {
                view.serverErrorStatus = status;
                webkit_policy_decision_ignore (decision);
                return TRUE;
            }

            view.failedInARow = 0;
        }

        return FALSE;
    }

    // Whatever starts a download anyway (a link's download attribute, a
    // script) is cancelled before a byte is written.
    void onDownloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer)
    {
        webkit_download_cancel (download);
    }

    gboolean onReloadAfterCrash (gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        view.reloadTimer = 0;
        view.webProcessSinceUs = g_get_monotonic_time();
        webkit_web_view_reload (view.web);
        return G_SOURCE_REMOVE;
    }

    // A crashed or killed page process comes back with the page reloaded: at
    // once the first time, with the helper's back-off when it keeps dying
    // young (a page that crashes its process would otherwise burn a core).
    void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        send (view.id, HelperProtocol::webProcessGone, {});
        view.webProcessRanAnotherOrigin = false;   // the page comes back in a new one
        const auto livedMs = (g_get_monotonic_time() - view.webProcessSinceUs) / 1000;
        view.webProcessDiedYoungInARow = livedMs < HelperProtocol::youngMs ? view.webProcessDiedYoungInARow + 1 : 1;

        if (view.reloadTimer != 0)
            g_source_remove (view.reloadTimer);

        view.reloadTimer = g_timeout_add ((guint) HelperProtocol::restartDelayMs (view.webProcessDiedYoungInARow),
                                          onReloadAfterCrash, &view);
    }

    void onDragDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer)
    {
        gchar* uris[] = { const_cast<gchar*> (dragUri.c_str()), nullptr };
        gtk_selection_data_set_uris (selection, uris);
    }

    // Without a compositor, what the drag's icon covered on its way across
    // the page is not drawn again until something else changes there: the
    // whole page is drawn again once the drag has ended, dropped or not.
    void onDragEnded (GtkWidget* widget, GdkDragContext*, gpointer)
    {
        gtk_widget_queue_draw (widget);
    }

    // A drag given up flies its icon back to where it started, leaving a
    // trail of it on the page as it goes: it ends where it was given up.
    gboolean onDragFailed (GtkWidget*, GdkDragContext*, GtkDragResult, gpointer)
    {
        return TRUE;
    }

    // Tells the helper, in the bridge's world, whether the page's focus is
    // where keys are typed (a field, an editable element, a select, a frame
    // whose inside we cannot see): there every key stays in the page.
    constexpr auto focusTrackerScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.keloKeys;
  var last = null;
  var keepsKeys = function (element) {
    if (!element) return false;
    if (element.isContentEditable) return true;
    var tag = element.tagName;
    if (tag === "TEXTAREA" || tag === "SELECT" || tag === "IFRAME" || tag === "FRAME" || tag === "OBJECT" || tag === "EMBED") return true;
    if (tag === "INPUT") return !/^(button|checkbox|radio|range|color|file|submit|reset|image|hidden)$/i.test(element.type);
    return false;
  };
  var report = function (element) {
    var now = keepsKeys(element);
    if (now !== last) { last = now; handler.postMessage(now ? "field" : "page"); }
  };
  document.addEventListener("focusin", function (event) { report(event.target); }, true);
  document.addEventListener("focusout", function (event) { report(event.relatedTarget); }, true);
  window.addEventListener("keydown", function () { report(document.activeElement); }, true);
})();
)JS";

    void onKeysMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* value = webkit_javascript_result_get_js_value (result);
        if (! jsc_value_is_string (value))
            return;

        auto* text = jsc_value_to_string (value);
        static_cast<View*> (data)->keysStayInPage = g_strcmp0 (text, "field") == 0;
        g_free (text);
    }

    // The engine zooms every page by the desktop's font resolution over 96
    // dpi by itself; the editor asks for the whole zoom, which includes it.
    double fontResolutionZoom()
    {
        gint dpi = 0;   // in 1024ths of a dot per inch, or -1 for the default
        g_object_get (gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
        return dpi > 0 ? dpi / 1024.0 / 96.0 : 1.0;
    }

    // Ctrl+= / Ctrl++, Ctrl+- and Ctrl+0 zoom the page, as in a browser.
    const char* zoomStepFor (const GdkEventKey& event)
    {
        if ((event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != GDK_CONTROL_MASK)
            return nullptr;

        switch (event.keyval)
        {
            case GDK_KEY_equal: case GDK_KEY_plus: case GDK_KEY_KP_Add:        return "in";
            case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract: return "out";
            case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert:          return "reset";
            default:                                                           return nullptr;
        }
    }

    void sendKey (const View& view, const GdkEventKey& event)
    {
        const auto payload = std::string (event.type == GDK_KEY_PRESS ? "press " : "release ")
                           + std::to_string (event.hardware_keycode) + " "
                           + std::to_string (event.state & 0x7fff) + " "   // the core protocol's modifier and group bits
                           + std::to_string (event.time);
        send (view.id, HelperProtocol::unhandledKey, payload);
    }

    // Runs after the web view's own handler, which passes a press on only
    // once the page has not taken it (no field consumed it, no
    // preventDefault): such a key belongs to the host, as if there were no
    // web view.
    gboolean onKeyNotTakenByPage (GtkWidget*, GdkEventKey* event, gpointer data)
    {
        auto& view = *static_cast<View*> (data);

        if (event->send_event)
            return FALSE;

        if (const auto* zoom = zoomStepFor (*event))
        {
            send (view.id, HelperProtocol::zoomKey, zoom);
            return TRUE;
        }

        if (view.keysStayInPage)
            return FALSE;

        sendKey (view, *event);
        view.pressesSentToHost.insert (event->hardware_keycode);
        return TRUE;
    }

    // The release of every press the host was given goes to the host too
    // (the engine never passes releases on), so that no key stays down there.
    gboolean onKeyRelease (GtkWidget*, GdkEventKey* event, gpointer data)
    {
        auto& view = *static_cast<View*> (data);

        if (view.pressesSentToHost.erase (event->hardware_keycode) > 0)
            sendKey (view, *event);

        return FALSE;
    }

    bool isEditingAction (WebKitContextMenuAction action)
    {
        return action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY
            || action == WEBKIT_CONTEXT_MENU_ACTION_PASTE || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    }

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

    // Files the user dropped on the editor reach the page as a browser hands
    // them over: File objects in a "drop" at the point of the drop, while the
    // page is of the editor's origin. Only the dropped regular files are read,
    // up to a total that a page can be handed at once. Reads files: called
    // off the main thread.
    std::string dropScript (const std::string& payload)
    {
        constexpr gsize mostBytes = 128u << 20;
        gchar** lines = g_strsplit (payload.c_str(), "\n", -1);
        const auto count = g_strv_length (lines);

        if (count < 3)
        {
            g_strfreev (lines);
            return {};
        }

        int x = 0, y = 0;
        std::sscanf (lines[1], "%d %d", &x, &y);
        std::string files;
        gsize total = 0;

        for (auto i = 2u; i < count; ++i)
        {
            gchar* path = g_filename_from_uri (lines[i], nullptr, nullptr);
            gchar* contents = nullptr;
            gsize length = 0;
            GStatBuf status {};

            if (path != nullptr && g_stat (path, &status) == 0 && S_ISREG (status.st_mode)
                && total + (gsize) status.st_size <= mostBytes && g_file_get_contents (path, &contents, &length, nullptr)
                && total + length <= mostBytes)
            {
                total += length;
                gchar* name = g_filename_display_basename (path);
                gchar* contentType = g_content_type_guess (name, (const guchar*) contents, length, nullptr);
                gchar* mime = g_content_type_get_mime_type (contentType);
                gchar* data = g_base64_encode ((const guchar*) contents, length);
                files += std::string (files.empty() ? "" : ",") + "{name:" + quotedForScript (name)
                       + ",type:" + quotedForScript (mime != nullptr ? mime : "") + ",data:\"" + data + "\"}";
                g_free (data);
                g_free (mime);
                g_free (contentType);
                g_free (name);
            }

            g_free (contents);
            g_free (path);
        }

        const auto origin = quotedForScript (lines[0]);
        g_strfreev (lines);

        if (files.empty())
            return {};

        return "if (window.location.origin === " + origin + ") (function (x, y, files) {\n"
            "  var transfer = new DataTransfer();\n"
            "  files.forEach(function (f) {\n"
            "    var binary = atob(f.data), bytes = new Uint8Array(binary.length);\n"
            "    for (var i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);\n"
            "    transfer.items.add(new File([bytes], f.name, { type: f.type }));\n"
            "  });\n"
            "  var target = document.elementFromPoint(x, y) || document.body || document.documentElement;\n"
            "  ['dragenter', 'dragover', 'drop'].forEach(function (type) {\n"
            "    target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, composed: true,\n"
            "                                              dataTransfer: transfer, clientX: x, clientY: y }));\n"
            "  });\n"
            "})(" + std::to_string (x) + ", " + std::to_string (y) + ", [" + files + "]);";
    }

    struct DroppedFiles
    {
        uint32_t viewId = 0;
        std::string payload, script;
    };

    // Reading and encoding up to 128 MiB takes about a second: done on a
    // thread of its own, so that every page of this helper stays alive.
    void readDroppedFiles (GTask* task, gpointer, gpointer data, GCancellable*)
    {
        auto& drop = *static_cast<DroppedFiles*> (data);
        drop.script = dropScript (drop.payload);
        g_task_return_boolean (task, TRUE);
    }

    void onDroppedFilesRead (GObject*, GAsyncResult* result, gpointer)
    {
        const auto& drop = *static_cast<DroppedFiles*> (g_task_get_task_data (G_TASK (result)));
        const auto found = views.find (drop.viewId);

        if (found != views.end() && ! drop.script.empty())
            webkit_web_view_evaluate_javascript (found->second->web, drop.script.c_str(), (gssize) drop.script.size(),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void dropFiles (const View& view, const std::string& payload)
    {
        auto* task = g_task_new (nullptr, nullptr, onDroppedFilesRead, nullptr);
        g_task_set_task_data (task, new DroppedFiles { view.id, payload, {} }, [] (gpointer data) { delete static_cast<DroppedFiles*> (data); });
        g_task_run_in_thread (task, readDroppedFiles);
        g_object_unref (task);
    }

    // Scripts for the top frame only, run before any script of the page.
    void addTopFrameScript (WebKitUserContentManager* content, const std::string& source, const char* world)
    {
        auto* script = world != nullptr
                           ? webkit_user_script_new_for_world (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                           : webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }

    // The page's world gets the shim; the message handler exists only in the
    // bridge's isolated world, where no page script of any frame can reach it.
    void createView (uint32_t id, const std::string& scripts)
    {
        auto* view = new View();
        view->id = id;

        const auto separator = scripts.find (HelperProtocol::scriptSeparator);
        const auto pageScript = scripts.substr (0, separator);
        const auto relayScript = separator == std::string::npos ? std::string() : scripts.substr (separator + 1);

        view->content = webkit_user_content_manager_new();
        addTopFrameScript (view->content, pageScript, nullptr);
        addTopFrameScript (view->content, relayScript, HelperProtocol::bridgeWorld);
        addTopFrameScript (view->content, focusTrackerScript, HelperProtocol::bridgeWorld);
        g_signal_connect (view->content, "script-message-received::kelo", G_CALLBACK (onScriptMessage), view);
        g_signal_connect (view->content, "script-message-received::keloKeys", G_CALLBACK (onKeysMessage), view);
        webkit_user_content_manager_register_script_message_handler_in_world (view->content, "kelo", HelperProtocol::bridgeWorld);
        webkit_user_content_manager_register_script_message_handler_in_world (view->content, "keloKeys", HelperProtocol::bridgeWorld);

        // A further view shares the web process of one already open, or the
        // one kept since the last closed: it opens without starting another
        // and holds far less memory. Never one that ran another origin's
        // page (one ours navigated to): that site's code ran there.
        WebKitWebView* related = views.empty() ? KeptWebProcess::get() : nullptr;
        if (webProcessesRanOnlyOurPages())
            for (const auto& [openId, open] : views)
                if (! open->widgetsDestroyed)
                {
                    related = open->web;
                    break;
                }
        // Drawn without the engine's GL compositing: where there is no GPU
        // (a software GL, as under Xvfb or in many virtual machines) that took
        // a third of a second before the first frame of every page and half
        // the web process's memory, for a page of controls that does not
        // need it. Given at construction: a policy changed afterwards left a
        // second view in the same web process without a page.
        auto* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        view->web = WEBKIT_WEB_VIEW (related != nullptr
                                         ? g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                         "user-content-manager", view->content, "settings", settings, nullptr)
                                         : g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                         "user-content-manager", view->content, "settings", settings, nullptr));
        g_object_unref (settings);
        g_signal_connect (view->web, "create", G_CALLBACK (onCreateWindow), view);
        g_signal_connect (view->web, "close", G_CALLBACK (onCloseRequest), view);
        g_signal_connect (view->web, "load-changed", G_CALLBACK (onLoadChanged), view);
        g_signal_connect (view->web, "load-failed", G_CALLBACK (onLoadFailed), view);
        g_signal_connect (view->web, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), view);
        g_signal_connect (view->web, "decide-policy", G_CALLBACK (onDecidePolicy), view);
        view->webProcessSinceUs = g_get_monotonic_time();
        g_signal_connect (view->web, "drag-data-get", G_CALLBACK (onDragDataGet), view);
        g_signal_connect_after (view->web, "drag-end", G_CALLBACK (onDragEnded), view);
        g_signal_connect (view->web, "drag-failed", G_CALLBACK (onDragFailed), view);
        g_signal_connect_after (view->web, "key-press-event", G_CALLBACK (onKeyNotTakenByPage), view);
        g_signal_connect (view->web, "key-press-event", G_CALLBACK (onKeyForInspector), view);
        g_signal_connect (view->web, "context-menu", G_CALLBACK (onContextMenu), view);
        webkit_settings_set_enable_developer_extras (webkit_web_view_get_settings (view->web), developerTools);
        if (developerTools)
        {
            auto* inspector = webkit_web_view_get_inspector (view->web);
            g_signal_connect (inspector, "open-window", G_CALLBACK (onOpenInspectorWindow), nullptr);
            g_signal_connect (inspector, "attach", G_CALLBACK (onInspectorAttach), nullptr);
        }
        g_signal_connect (view->web, "key-release-event", G_CALLBACK (onKeyRelease), view);

        view->plug = gtk_plug_new (0);
        g_signal_connect (view->plug, "delete-event", G_CALLBACK (onPlugDeleted), view);
        g_signal_connect (view->plug, "destroy", G_CALLBACK (onPlugDestroyed), view);
        gtk_container_add (GTK_CONTAINER (view->plug), GTK_WIDGET (view->web));
        gtk_widget_show_all (view->plug);

        views[id] = view;
        KeptWebProcess::release();
        send (id, HelperProtocol::plugReady, std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (view->plug))));
    }

    void destroyView (uint32_t id)
    {
        const auto found = views.find (id);
        if (found == views.end())
            return;

        auto* view = found->second;
        views.erase (found);
        cancelRetry (*view);
        if (view->reloadTimer != 0)
            g_source_remove (view->reloadTimer);
        closedViewRanAnotherOrigin = closedViewRanAnotherOrigin || view->webProcessRanAnotherOrigin;
        if (views.empty())
        {
            if (! closedViewRanAnotherOrigin && ! view->widgetsDestroyed)
                KeptWebProcess::keepFor (view->web);
            closedViewRanAnotherOrigin = false;
        }
        if (! view->widgetsDestroyed)
            gtk_widget_destroy (view->plug);
        g_object_unref (view->content);
        delete view;
    }

    struct Confirmation
    {
        uint32_t viewId;
        std::string number;
    };

    // Tells the plug-in how a script it wants confirmed ended: it evaluated to
    // true (the page took what it was handed), or it did not (no listener,
    // another document, an error, a web process that died).
    void onConfirmedScriptFinished (GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Confirmation> confirmation (static_cast<Confirmation*> (data));
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
        const auto taken = value != nullptr && jsc_value_is_boolean (value) && jsc_value_to_boolean (value);

        send (confirmation->viewId, taken ? HelperProtocol::scriptRan : HelperProtocol::scriptDeclined, confirmation->number);

        if (value != nullptr)
            g_object_unref (value);
        if (error != nullptr)
            g_error_free (error);
    }

    // The drag must come from this process: the mouse button that the user is
    // holding was pressed inside our web view, so our window owns the pointer.
    void startDrag (View& view, const std::string& uri)
    {
        dragUri = uri;
        auto* widget = GTK_WIDGET (view.web);
        auto* event = gtk_get_current_event();
        gtk_drag_begin_with_coordinates (widget, dragTargets, GDK_ACTION_COPY, 1, event, -1, -1);
        if (event != nullptr)
            gdk_event_free (event);
    }

    void handle (const HelperProtocol::Frame& frame)
    {
        if (frame.command == HelperProtocol::quit)
        {
            gtk_main_quit();
            return;
        }

        if (frame.command == HelperProtocol::releaseKept)
        {
            KeptWebProcess::release();
            return;
        }

        if (frame.command == HelperProtocol::createView)
        {
            createView (frame.viewId, frame.payload);
            return;
        }

        const auto found = views.find (frame.viewId);
        if (found == views.end())
            return;

        auto& view = *found->second;

        switch (frame.command)
        {
            case HelperProtocol::navigate:
                cancelRetry (view);
                view.failedAddress.clear();
                view.failedInARow = 0;
                if (! g_str_has_prefix (frame.payload.c_str(), "about:"))
                    view.ownAddress = frame.payload;
                webkit_web_view_load_uri (view.web, frame.payload.c_str());
                break;
            case HelperProtocol::evaluate:
                webkit_web_view_evaluate_javascript (view.web, frame.payload.c_str(), (gssize) frame.payload.size(),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
                break;
            case HelperProtocol::evaluateAndConfirm:
            {
                const auto split = frame.payload.find ('\n');
                if (split == std::string::npos)
                    break;

                const auto script = frame.payload.substr (split + 1);
                webkit_web_view_evaluate_javascript (view.web, script.c_str(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                                     onConfirmedScriptFinished,
                                                     new Confirmation { view.id, frame.payload.substr (0, split) });
                break;
            }
            case HelperProtocol::startDrag:
                startDrag (view, frame.payload);
                break;
            case HelperProtocol::dropFiles:
                dropFiles (view, frame.payload);
                break;
            case HelperProtocol::setZoom:
            {
                const auto zoom = g_ascii_strtod (frame.payload.c_str(), nullptr);
                if (zoom >= 0.25 && zoom <= 8.0)
                    webkit_web_view_set_zoom_level (view.web, zoom / fontResolutionZoom());
                break;
            }
            case HelperProtocol::destroyView:
                destroyView (frame.viewId);
                break;
            default:
                break;
        }
    }

    gboolean onInput (gint fd, GIOCondition condition, gpointer)
    {
        char buffer[65536];
        const auto got = ::read (fd, buffer, sizeof (buffer));

        if (got <= 0 || (condition & (G_IO_HUP | G_IO_ERR)) != 0)
        {
            if (got <= 0)
            {
                gtk_main_quit();   // the plug-in is gone
                return G_SOURCE_REMOVE;
            }
        }

        incoming.append (buffer, (size_t) got);
        HelperProtocol::Frame frame;

        for (;;)
        {
            const auto state = HelperProtocol::readFrame (incoming, frame);

            if (state == HelperProtocol::FrameState::broken)
            {
                gtk_main_quit();   // the plug-in's side of the pipe cannot be trusted any more
                return G_SOURCE_REMOVE;
            }

            if (state == HelperProtocol::FrameState::incomplete)
                break;

            handle (frame);
        }

        return G_SOURCE_CONTINUE;
    }

    gboolean onTerminate (gpointer)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    std::string profileSnapshot;   // this process's copy of the shared data, when another holds it

    // Browser data kept in a folder: cookies, storage, the pages' service
    // workers and their caches. A site may keep at most 2 % of the volume,
    // all sites together 5 %; the engine refuses what goes past.
    WebKitWebContext* makeContextWithData (const std::string& folder)
    {
        const auto cache = folder + "/cache";
        auto* manager = webkit_website_data_manager_new ("base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(),
                                                         "origin-storage-ratio", 0.02, "total-storage-ratio", 0.05, nullptr);
        auto* result = webkit_web_context_new_with_website_data_manager (manager);
        const auto cookies = folder + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage (webkit_website_data_manager_get_cookie_manager (manager),
                                                      cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_object_unref (manager);
        return result;
    }

    // The shared browser data, written by one helper at a time (the one that
    // holds its lock). A second helper at the same time (another host
    // process) works on a copy of it, so that two engines never write one
    // profile; without a copy, on a private profile kept in memory.
    WebKitWebContext* makeContext (const std::string& dataFolder, const std::string& userCache)
    {
        g_mkdir_with_parents (dataFolder.c_str(), 0700);
        const auto lockPath = dataFolder + "/.lock";
        const auto lock = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (lock >= 0 && ::flock (lock, LOCK_EX | LOCK_NB) == 0)
            return makeContextWithData (dataFolder);   // the lock is held until this process ends

        if (lock >= 0)
            ::close (lock);

        profileSnapshot = makeProfileSnapshot (dataFolder, userCache + "/Kelo/WebView-snapshots");
        return profileSnapshot.empty() ? webkit_web_context_new_ephemeral() : makeContextWithData (profileSnapshot);
    }
}

int main (int argc, char** argv)
{
    // Ends with the process that started us, even if that one is killed.
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 0;

    // Our own process group, so that the web engine's processes end with us.
    ::setpgid (0, 0);
    ::signal (SIGPIPE, SIG_IGN);

    // The web processes get a cache folder of their own, not the user's.
    const auto userCache = userCacheFolder();
    keepWebProcessesToTheirOwnCache (userCache);

    gtk_init (&argc, &argv);

    // An X error outside GDK's own traps ends a GTK program at once, and the
    // windows we talk to belong to others: an editor's window can be gone
    // (a host closed it) between our request and its answer. One trap that
    // is never popped takes every error no inner trap takes; GDK's own traps
    // inside it still see theirs.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    const std::string dataFolder = argc > 1 ? argv[1] : std::string (g_get_user_config_dir()) + "/Kelo/WebView";
    developerTools = g_strcmp0 (g_getenv ("KELO_DEVELOPER_TOOLS"), "1") == 0;
    context = makeContext (dataFolder, userCache);

    // Pages, and the foreign frames inside them, run in web processes that
    // see none of the user's files; said once where that cannot be had.
    std::string noSandboxBecause;
    if (canSandboxWebProcesses (noSandboxBecause))
        webkit_web_context_set_sandbox_enabled (context, TRUE);
    else
        std::fprintf (stderr, "Kelo: web pages run without the web engine's sandbox: %s\n", noSandboxBecause.c_str());

    // The engine's own switch, which whoever started the host may have set.
    if (const auto* off = g_getenv ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off != nullptr && *off != '\0')
        std::fprintf (stderr, "Kelo: web pages may run without the web engine's sandbox: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set\n");

    g_signal_connect (context, "download-started", G_CALLBACK (onDownloadStarted), nullptr);

    static const GtkTargetEntry uriTarget = { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    dragTargets = gtk_target_list_new (&uriTarget, 1);

    KeptWebProcess::releaseWhenMemoryRunsShort();
    g_unix_fd_add (STDIN_FILENO, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_unix_signal_add (SIGTERM, onTerminate, nullptr);
    g_unix_signal_add (SIGINT, onTerminate, nullptr);

    gtk_main();

    while (! views.empty())
        destroyView (views.begin()->first);
    KeptWebProcess::release();

    // Take the web engine's processes with us, and this process's copy of the data.
    ::signal (SIGTERM, SIG_IGN);
    ::kill (0, SIGTERM);
    removeProfileSnapshot (profileSnapshot);
    return 0;
}
