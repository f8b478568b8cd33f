/*
 * Carries console messages from a page to standard error in three steps. A script in the page's
 * world turns each into a DOM event, a second script in the bridge's world posts it on as three
 * strings, and a signal handler here checks the page's origin and writes the line. The two worlds
 * share the document but not their JavaScript objects, so the message crosses between them as JSON
 * text. The scripts run as a document starts, so forwardPageConsole has to come before the load
 * whose console is wanted.
 */
#include "PageConsole.h"
#include "ConsoleLine.h"
#include "webview/HelperProtocol.h"

#include <cstdio>

namespace
{
    using namespace WebHelper;

    // In the page's world, before any script of the page: the console's
    // methods still do what they did (the inspector shows them), and each
    // call, uncaught error and unhandled rejection goes to the bridge's
    // world as a DOM event. Text is cut here already, so that a page that
    // logs megabytes does not copy them across.
    const char* const consoleScript = R"JS((function () {
  var most = 4096;
  var describe = function (value) {
    try {
      if (typeof value === "string") return value;
      if (value instanceof Error) return value.name + ": " + value.message;
      if (value !== null && typeof value === "object") return JSON.stringify(value) || String(value);
      return String(value);
    } catch (e) {
      try { return String(value); } catch (e2) { return "[value]"; }
    }
  };
  var where = function (stack, depth) {
    var frame = String(stack || "").split("\n")[depth] || "";
    var at = frame.indexOf("@");
    return at >= 0 ? frame.slice(at + 1) : frame;
  };
  var tell = function (level, text, source) {
    text = String(text);
    if (text.length > most) text = text.slice(0, most) + "\u2026";
    document.dispatchEvent(new CustomEvent("kelo:console", { detail: JSON.stringify([level, text, String(source || "").slice(0, 512)]) }));
  };
  ["log", "info", "warn", "error", "debug"].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      try { tell(level, Array.prototype.map.call(arguments, describe).join(" "), where(new Error().stack, 1)); } catch (e) {}
      return original.apply(this, arguments);
    };
  });
  window.addEventListener("error", function (event) {
    if (!(event instanceof ErrorEvent)) return;
    tell("uncaught error", event.error !== undefined && event.error !== null ? describe(event.error) : event.message,
         event.filename ? event.filename + ":" + event.lineno + ":" + event.colno : "");
  });
  window.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    tell("unhandled rejection", describe(reason), reason instanceof Error ? where(reason.stack, 0) : "");
  });
})();
)JS";

    // In the bridge's world: only what the page's world handed over, as three texts.
    const char* const consoleRelayScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.keloConsole;
  document.addEventListener("kelo:console", function (event) {
    if (typeof event.detail !== "string") return;
    try {
      var message = JSON.parse(event.detail);
      if (Array.isArray(message)) handler.postMessage([String(message[0]), String(message[1]), String(message[2])]);
    } catch (e) {}
  }, true);
})();
)JS";

    std::string originOf (const char* address)
    {
        if (address == nullptr)
            return {};

        auto* origin = webkit_security_origin_new_for_uri (address);
        auto* text = webkit_security_origin_to_string (origin);
        std::string result = text != nullptr ? text : "";
        g_free (text);
        webkit_security_origin_unref (origin);
        return result;
    }

    // An index past the end yields undefined, which is not a string, so a short array gives empty
    // texts instead of an error.
    std::string textAt (JSCValue* array, guint index)
    {
        auto* item = jsc_value_object_get_property_at_index (array, index);
        std::string result;

        if (jsc_value_is_string (item))
        {
            // The text is a fresh copy that belongs to us, freed once the string holds it.
            auto* text = jsc_value_to_string (item);
            result = text;
            g_free (text);
        }

        g_object_unref (item);
        return result;
    }

    // Only our page's lines: the scripts run in the top frame alone, and
    // the document there must be of the origin the plug-in asked for.
    void onConsoleMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* view = static_cast<View*> (data);
        // Borrowed from the result, so it is not unreferenced here.
        auto* value = webkit_javascript_result_get_js_value (result);

        // Compared anew for each message, since the view may have moved to another site since the
        // scripts were added.
        if (! jsc_value_is_array (value) || originOf (webkit_web_view_get_uri (view->web)) != originOf (view->ownAddress.c_str()))
            return;

        // Standard output carries the frames to the plug-in, so a stray line there would break
        // them; standard error is free for text.
        const auto line = pageConsoleLine (textAt (value, 0), textAt (value, 1), textAt (value, 2)) + "\n";
        std::fwrite (line.data(), 1, line.size(), stderr);
        std::fflush (stderr);
    }
}

namespace WebHelper
{
    void forwardPageConsole (View& view)
    {
        // A null world stands for the page's own, where the console to be wrapped lives.
        for (const auto& [source, world] : { std::pair<const char*, const char*> { consoleScript, nullptr },
                                             std::pair<const char*, const char*> { consoleRelayScript, HelperProtocol::bridgeWorld } })
        {
            // The two nulls at the end are the allow and block lists: without them the scripts go
            // into top documents of any address, which is why onConsoleMessage checks the origin.
            auto* script = world != nullptr
                               ? webkit_user_script_new_for_world (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                               : webkit_user_script_new (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script (view.content, script);
            // The manager holds its own reference.
            webkit_user_script_unref (script);
        }

        // Connected before the handler is registered, so that no message can arrive unheard. The
        // view is passed by pointer and must outlive the connection.
        g_signal_connect (view.content, "script-message-received::keloConsole", G_CALLBACK (onConsoleMessage), &view);
        webkit_user_content_manager_register_script_message_handler_in_world (view.content, "keloConsole", HelperProtocol::bridgeWorld);
    }
}
