#pragma once

#include <juce_core/juce_core.h>

/** Keeps a picture of the whole test display in artefacts/ beside the test run. */
inline void saveScreenshot (const juce::String& fileName)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts");
    folder.createDirectory();

    juce::ChildProcess import;
    if (import.start (juce::StringArray { "import", "-window", "root", folder.getChildFile (fileName).getFullPathName() }))
        import.waitForProcessToFinish (10000);
}
