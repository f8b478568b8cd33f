#pragma once

#include <juce_core/juce_core.h>

/** What the page sees of the native side: the window.__JUCE__ object that the
    framework's page-side library expects, installed before any script of the
    page runs, and the events that go through it.
*/

/** The origin of an address as a page's window.location.origin reads it:
    lower-case scheme and host, the port only when it is not the scheme's
    default. Empty for an address without a host.
*/
juce::String originOf (const juce::String& address);

/** The script that installs window.__JUCE__, announcing the given native
    functions, in the page's own world. It installs nothing in a document of
    any other origin. Its messages go to the bridge relay as DOM events.
*/
juce::String makePageShimScript (const juce::StringArray& nativeFunctions, const juce::String& origin);

/** The script that runs in the bridge's isolated world of the top frame: it
    hands the page's messages to the native side, while the document in the
    top frame has the given origin. Page scripts cannot reach or change it.
*/
juce::String makeBridgeRelayScript (const juce::String& origin);

/** A script that runs only while the top frame's document has the given origin. */
juce::String scriptForOriginOnly (const juce::String& origin, const juce::String& script);

/** A call of a native function, read from the text the page posted. */
struct NativeCall
{
    bool valid = false;
    juce::String name;
    juce::Array<juce::var> arguments;
    juce::var resultId;
};

/** Reads the page's "__juce__invoke" event; anything else gives an invalid call. */
NativeCall readNativeCall (const juce::String& postedText);

/** The script that completes a native call in the page with its result. */
juce::String completionScript (const juce::var& resultId, const juce::var& result);
