#pragma once

#include <juce_core/juce_core.h>

/** The text tags of a written WAV file, as RIFF INFO keys: "INAM" (title),
    "CMNT" (comment), "GENR" (genre), "ICRD" (date), and always "ISFT" = "Kelo".
*/
juce::StringPairArray buildMetadata (const juce::var& payload);

/** The same tags as a FLAC file's Vorbis comments, "NAME=value" in UTF-8:
    TITLE, COMMENT, GENRE, DATE and ENCODER, in that order; keys that are no
    tag of ours are left out.
*/
juce::StringArray vorbisComments (const juce::StringPairArray& metadata);

/** Stores one tag: nothing for empty text, at most 1000 characters. */
void setMetadataValue (juce::StringPairArray& metadata, const juce::String& key, const juce::String& value);
