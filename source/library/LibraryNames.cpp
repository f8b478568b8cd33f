#include "library/LibraryNames.h"

juce::String makeLegalName (const juce::String& text)
{
    return juce::File::createLegalFileName (text);
}

juce::String sanitiseTakeId (const juce::String& text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

juce::String numberedLibraryName (const juce::String& name, const juce::String& extension, int attempt)
{
    if (attempt == 0)
        return name + extension;

    auto prefix = name;
    auto lastNumber = 1;

    if (prefix.trim().endsWithChar (')'))
    {
        const auto open  = prefix.lastIndexOfChar ('(');
        const auto close = prefix.lastIndexOfChar (')');

        if (open > 0 && close > open && prefix.substring (open + 1, close).containsOnly ("0123456789"))
        {
            lastNumber = prefix.substring (open + 1, close).getIntValue();
            prefix = prefix.substring (0, open);
        }
    }

    return prefix + "(" + juce::String (lastNumber + attempt) + ")" + extension;
}

juce::String numberedDragCopyName (const juce::String& name, const juce::String& extension, int attempt)
{
    if (attempt == 0)
        return name + extension;

    return name + " (" + juce::String (attempt + 1) + ")" + extension;
}
