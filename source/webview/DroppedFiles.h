#pragma once

#include <juce_graphics/juce_graphics.h>

/** Files dropped on the editor go to the page as a browser hands them over
    (a DOM "drop" with File objects). Only what the user dropped is read:
    regular files named by absolute paths; folders, missing files and
    anything that is not a local file are left out.
*/
juce::Array<juce::File> droppedFilesForPage (const juce::StringArray& dropped);

/** The helper's "dropFiles" payload: origin, the page's point, file URIs. */
juce::String dropFilesPayload (const juce::String& origin, juce::Point<int> pointInPage, const juce::Array<juce::File>&);
