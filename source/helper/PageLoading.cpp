#include "PageLoading.h"
#include "webview/HelperProtocol.h"
#include "UnreachablePage.h"

#include <utility>

namespace
{
    using namespace WebHelper;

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

    gboolean onReloadAfterCrash (gpointer data)
    {
        auto& view = *static_cast<View*> (data);
        view.reloadTimer = 0;
        view.webProcessSinceUs = g_get_monotonic_time();
        webkit_web_view_reload (view.web);
        return G_SOURCE_REMOVE;
    }
}

namespace WebHelper
{
    void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data)
    {
        // Only a new document replaces the page: a load that the view refuses
        // (a download, an attachment) or that fails never commits.
        if (event == WEBKIT_LOAD_COMMITTED)
            if (const auto* uri = webkit_web_view_get_uri (web))
            {
                auto& view = *static_cast<View*> (data);
                noteDocumentInWebProcess (view, uri);   // our error page for another origin's address too
                send (view.id, HelperProtocol::documentCommitted, uri);
            }

        if (event == WEBKIT_LOAD_FINISHED)
            if (const auto* uri = webkit_web_view_get_uri (web))
                send (static_cast<View*> (data)->id, HelperProtocol::loadFinished, uri);
    }

    void noteDocumentInWebProcess (View& view, const char* address)
    {
        if (address == nullptr || g_str_has_prefix (address, "about:") || g_str_has_prefix (address, "data:"))
            return;

        // A blob's address holds the origin of the page that made it.
        const auto* inner = g_str_has_prefix (address, "blob:") ? address + 5 : address;

        if (originOf (inner) != originOf (view.ownAddress))
            view.webProcessRanAnotherOrigin = true;
    }

    void cancelRetry (View& view)
    {
        if (view.retryTimer != 0)
            g_source_remove (view.retryTimer);
        view.retryTimer = 0;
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
}
