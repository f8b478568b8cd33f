#include "HelperKeys.h"
#include "webview/HelperProtocol.h"

namespace
{
    using namespace WebHelper;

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
}

namespace WebHelper
{
    // Tells the helper, in the bridge's world, whether the page's focus is
    // where keys are typed (a field, an editable element, a select, a frame
    // whose inside we cannot see): there every key stays in the page.
    const char* const focusTrackerScript = R"JS((function () {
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
}
