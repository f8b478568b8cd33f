#include "formats/Metadata.h"

namespace
{
    constexpr int maximumTagLength = 1000;

    // Each RIFF INFO key of ours and the Vorbis comment name that says the same.
    const std::pair<const char*, const char*> vorbisNames[] = {
        { "INAM", "TITLE" }, { "CMNT", "COMMENT" }, { "GENR", "GENRE" }, { "ICRD", "DATE" }, { "ISFT", "ENCODER" }
    };
}

void setMetadataValue (juce::StringPairArray& metadata, const juce::String& key, const juce::String& value)
{
    if (value.isEmpty())
        return;

    // juce::String counts code points, so the cut never splits a UTF-8 sequence.
    metadata.set (key, value.substring (0, maximumTagLength));
}

juce::StringPairArray buildMetadata (const juce::var& payload)
{
    juce::StringPairArray metadata;

    const std::pair<const char*, const char*> tags[] = {
        { "title", "INAM" }, { "comment", "CMNT" }, { "genre", "GENR" }, { "date", "ICRD" }
    };

    // An object or an array is no tag (the framework's text of an object is its address).
    for (const auto& [member, key] : tags)
        if (const auto value = payload.getProperty (member, {}); ! value.isObject() && ! value.isArray())
            setMetadataValue (metadata, key, value.toString());

    metadata.set ("ISFT", "Kelo");
    return metadata;
}

juce::StringArray vorbisComments (const juce::StringPairArray& metadata)
{
    juce::StringArray comments;

    for (const auto& [key, name] : vorbisNames)
        if (const auto value = metadata.getValue (key, {}); value.isNotEmpty())
            comments.add (juce::String (name) + "=" + value);

    return comments;
}
