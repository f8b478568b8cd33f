/*
 * Filters a drop down to existing local files, then writes them for the helper as text with one
 * file to a line, which is why paths with line breaks are skipped.
 */
#include "webview/DroppedFiles.h"

juce::Array<juce::File> droppedFilesForPage (const juce::StringArray& dropped)
{
    constexpr int mostFiles = 64;
    juce::Array<juce::File> files;

    for (const auto& path : dropped)
    {
        if (! juce::File::isAbsolutePath (path) || path.containsAnyOf ("\r\n"))
            continue;

        const juce::File file (path);
        // Only accepted files count towards the limit; further ones are dropped silently.
        if (file.existsAsFile() && files.size() < mostFiles)
            files.add (file);
    }

    return files;
}

juce::String dropFilesPayload (const juce::String& origin, juce::Point<int> pointInPage, const juce::Array<juce::File>& files)
{
    auto payload = origin + "\n" + juce::String (pointInPage.x) + " " + juce::String (pointInPage.y);

    for (const auto& file : files)
        payload << "\n" << juce::URL (file).toString (false);

    return payload;
}
