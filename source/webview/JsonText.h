#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** JSON text between the page and the native side, read and written in one
    linear pass each. Whatever a page sends, the framework's recursive parser
    only ever sees text of bounded depth, and the page only ever gets valid
    UTF-8 that its own engine can read.
*/

/** How deeply a text from the page may nest; real messages nest 3 or 4 levels. */
constexpr int maximumPageJsonDepth = 64;

/** The page's text made safe for the framework's parser: nothing when it nests
    deeper than maximumPageJsonDepth. An escaped U+0000, a lone surrogate and a
    character that is not valid Unicode become U+FFFD, as the page's engine would
    encode them; an escaped surrogate pair becomes its one character.
*/
std::optional<juce::String> cleanPageJson (const juce::String& text);

/** Parses text from the page through cleanPageJson; void when refused or malformed. */
juce::var parsePageJson (const juce::String& text);

/** text as a JSON string literal, which is also a safe JavaScript string literal. */
juce::String quoteAsJsonString (const juce::String& text);

/** A value as JSON text, strings quoted by quoteAsJsonString. */
juce::String toJsonText (const juce::var& value);
