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

juce::String makePageShimScript (const juce::StringArray& nativeFunctions)
{
    // Written against the page-side contract: initialisation data as lists,
    // events to the native side as JSON text, events from it as JSON text too.
    return juce::String (R"JS((function () {
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  var post = function (text) { window.webkit.messageHandlers.kelo.postMessage(String(text)); };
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
)JS").replace ("FUNCTIONS", jsonArrayOf (nativeFunctions));
}

NativeCall readNativeCall (const juce::String& postedText)
{
    const auto event = parsePageJson (postedText);
    NativeCall call;

    if (event.getProperty ("eventId", {}).toString() != "__juce__invoke")
        return call;

    const auto payload = event.getProperty ("payload", {});
    call.name = payload.getProperty ("name", {}).toString();
    call.resultId = payload.getProperty ("resultId", {});

    if (const auto* params = payload.getProperty ("params", {}).getArray())
        call.arguments = *params;

    call.valid = call.name.isNotEmpty();
    return call;
}

juce::String completionScript (const juce::var& resultId, const juce::var& result)
{
    const auto completion = "{\"promiseId\":" + toJsonText (resultId) + ",\"result\":" + toJsonText (result) + "}";
    return "window.__JUCE__.backend.emitByBackend(\"__juce__complete\", " + quoteAsJsonString (completion) + ");";
}
