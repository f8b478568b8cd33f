#pragma once

#include <juce_core/juce_core.h>

/** The text tags of a written WAV file, as RIFF INFO keys: "INAM" (title),
    "CMNT" (comment), "GENR" (genre), "ICRD" (date), and always "ISFT" = "Kelo".
*/
juce::StringPairArray buildMetadata (const juce::var& payload);

/** Stores one tag: nothing for empty text, at most 1000 characters. */
void setMetadataValue (juce::StringPairArray& metadata, const juce::String& key, const juce::String& value);
