#include "NavigationPolicy.h"
#include "PageLoading.h"

namespace
{
    using namespace WebHelper;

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
}

namespace WebHelper
{
    // Pages may try to open windows or close themselves; the editor ignores both.
    GtkWidget* onCreateWindow (WebKitWebView*, WebKitNavigationAction*, gpointer)   { return nullptr; }
    void onCloseRequest (WebKitWebView*, gpointer) {}

    // Nothing the web engine is given becomes a file: what it cannot show, or
    // is told to save, is refused in every frame. A server error for the top
    // document is treated like an unreachable page. Every document let in, of
    // whichever frame, is noted with its address after any redirect: a frame
    // of another origin runs in the web process of the page around it, and
    // no load signal of the engine's tells of frames.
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

        noteDocumentInWebProcess (view, webkit_uri_response_get_uri (response));
        return FALSE;
    }

    // Whatever starts a download anyway (a link's download attribute, a
    // script) is cancelled before a byte is written.
    void onDownloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer)
    {
        webkit_download_cancel (download);
    }
}
