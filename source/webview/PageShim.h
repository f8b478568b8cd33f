#pragma once

#include <juce_core/juce_core.h>

/** What the page sees of the native side: the window.__JUCE__ object that the
    framework's page-side library expects, installed before any script of the
    page runs, and the events that go through it.
*/

/** The script that installs window.__JUCE__, announcing the given native functions. */
juce::String makePageShimScript (const juce::StringArray& nativeFunctions);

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
