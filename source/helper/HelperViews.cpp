#include "HelperViews.h"
#include "webview/HelperProtocol.h"
#include "ContextMenuAndInspector.h"
#include "HelperDrags.h"
#include "HelperFocus.h"
#include "HelperKeys.h"
#include "KeptWebProcess.h"
#include "NavigationPolicy.h"
#include "PageConsole.h"
#include "PageLoading.h"

#include <gtk/gtkx.h>

#include <utility>
#include <unistd.h>

namespace
{
    using namespace WebHelper;

    bool closedViewRanAnotherOrigin = false;   // since no view was open: its web process may be shared

    gboolean onPlugDeleted (GtkWidget*, GdkEvent*, gpointer)
    {
        return TRUE;   // keep the plug: its embedder may come back
    }

    // A host that destroys its window before the editor is closed takes the
    // plug's window with it, and GTK then destroys the plug and the view:
    // the view's timers, which would load into it, stop with them.
    void onPlugDestroyed (GtkWidget*, gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        view.widgetsDestroyed = true;
        cancelRetry (view);
        if (view.reloadTimer != 0)
            g_source_remove (std::exchange (view.reloadTimer, 0u));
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
}

namespace WebHelper
{
    WebKitWebContext* context = nullptr;
    bool developerTools = false;
    std::map<uint32_t, View*> views;
    GtkTargetList* dragTargets = nullptr;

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
        if (developerTools)
            forwardPageConsole (*view);

        // A further view shares the web process of one already open, or the
        // one kept since the last closed: it opens without starting another
        // and holds far less memory. Never one that ran another origin's
        // document (a page ours navigated to, or a frame inside ours): that
        // site's code ran there.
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
        keepFocusThroughClicks (*view);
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
            g_source_remove (std::exchange (view->reloadTimer, 0u));   // the plug, destroyed below, would remove it again
        if (view->focusReturnIdle != 0)
            g_source_remove (std::exchange (view->focusReturnIdle, 0u));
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
}
