/*
 * Builds the scripts that connect the page with native functions, and reads the calls that come
 * back. A call goes from emitEvent through a "kelo:post" DOM event to the relay script, which
 * posts it to the native handler; readNativeCall takes that text apart. The result returns through
 * completionScript, which calls emitByBackend and so the page's listeners. Shim and relay must
 * agree on the event's name, and both act only for the given origin.
 */
#include "webview/PageShim.h"
#include "webview/JsonText.h"

namespace
{
    juce::String jsonArrayOf (const juce::StringArray& items)
    {
        juce::Array<juce::var> values;
        for (const auto& item : items)
            values.add (item);
        return juce::JSON::toString (juce::var (values), true);
    }
}

juce::String originOf (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    // Without "://" the scheme above would be the whole address, hence the separate test for it.
    if (scheme.isEmpty() || ! address.contains ("://") || ! scheme.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789+.-"))
        return {};

    // Path, query and fragment go before the user part: otherwise an "@" in a path would make the
    // text after it look like the host.
    auto hostAndPort = address.fromFirstOccurrenceOf ("://", false, false)
                              .upToFirstOccurrenceOf ("/", false, false)
                              .upToFirstOccurrenceOf ("?", false, false)
                              .upToFirstOccurrenceOf ("#", false, false)
                              .fromLastOccurrenceOf ("@", false, false)
                              .toLowerCase();

    if ((scheme == "http" && hostAndPort.endsWith (":80")) || (scheme == "https" && hostAndPort.endsWith (":443")))
        hostAndPort = hostAndPort.upToLastOccurrenceOf (":", false, false);

    return hostAndPort.isEmpty() ? juce::String() : scheme + "://" + hostAndPort;
}

// An existing backend is left as it is, so running the script twice does not lose listeners.
// addEventListener returns the pair of event and id that removeEventListener needs. emitByBackend
// parses its text once, and all listeners of the event get the same object.
juce::String makePageShimScript (const juce::StringArray& nativeFunctions, const juce::String& origin)
{
    // Written against the page-side contract: initialisation data as lists,
    // events to the native side as JSON text, events from it as JSON text too.
    // window.location cannot be redefined by a page, and this runs before any
    // of the page's scripts.
    return juce::String (R"JS((function () {
  if (window.location.origin !== ORIGIN) return;
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  var post = function (text) {
    document.dispatchEvent(new CustomEvent("kelo:post", { detail: String(text) }));
  };
  var listeners = new Map();
  var nextListenerId = 0;
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: FUNCTIONS,
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: []
    },
    postMessage: post,
    backend: {
      addEventListener: function (eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        var id = nextListenerId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener: function (token) {
        var forEvent = listeners.get(token[0]);
        if (forEvent) forEvent.delete(token[1]);
      },
      emitEvent: function (eventId, object) {
        post(JSON.stringify({ eventId: eventId, payload: object }));
      },
      emitByBackend: function (eventId, text) {
        var forEvent = listeners.get(eventId);
        if (!forEvent) return;
        var object = JSON.parse(text);
        forEvent.forEach(function (fn) { fn(object); });
      }
    }
  };
})();
)JS").replace ("FUNCTIONS", jsonArrayOf (nativeFunctions))
         .replace ("ORIGIN", quoteAsJsonString (origin));
}

// The origin is compared at each event, not once at the start, and a detail that is not a string
// is dropped.
juce::String makeBridgeRelayScript (const juce::String& origin)
{
    // The message handler exists in this world alone: no frame's page script
    // can post to it, and this relay forwards only for our origin.
    return juce::String (R"JS((function () {
  var handler = window.webkit.messageHandlers.kelo;
  document.addEventListener("kelo:post", function (event) {
    if (window.location.origin === ORIGIN && typeof event.detail === "string")
      handler.postMessage(event.detail);
  }, true);
})();
)JS").replace ("ORIGIN", quoteAsJsonString (origin));
}

juce::String scriptForOriginOnly (const juce::String& origin, const juce::String& script)
{
    // The line break before the closing brace keeps a script that ends in a // comment from
    // swallowing it.
    return "if (window.location.origin === " + quoteAsJsonString (origin) + ") {\n" + script + "\n}";
}

NativeCall readNativeCall (const juce::String& postedText)
{
    // Refused or malformed text gives a void value, which has no eventId, so it ends at the first
    // return below.
    const auto event = parsePageJson (postedText);
    NativeCall call;

    if (event.getProperty ("eventId", {}).toString() != "__juce__invoke")
        return call;

    const auto payload = event.getProperty ("payload", {});
    call.name = payload.getProperty ("name", {}).toString();
    // Kept as a var, so that the number or string the page sent returns to it as the same type.
    call.resultId = payload.getProperty ("resultId", {});

    // The pointer leads into an array that payload still holds, which keeps it alive for the copy.
    // Missing params, or params that are no array, leave the arguments empty without making the
    // call invalid.
    if (const auto* params = payload.getProperty ("params", {}).getArray())
        call.arguments = *params;

    call.valid = call.name.isNotEmpty();
    return call;
}

juce::String completionScript (const juce::var& resultId, const juce::var& result)
{
    // Encoded twice, because emitByBackend takes text and parses it. Id 7 and result "ok" first
    // give {"promiseId":7,"result":"ok"}; the next line quotes that whole text as one string
    // literal.
    const auto completion = "{\"promiseId\":" + toJsonText (resultId) + ",\"result\":" + toJsonText (result) + "}";
    return "window.__JUCE__.backend.emitByBackend(\"__juce__complete\", " + quoteAsJsonString (completion) + ");";
}
