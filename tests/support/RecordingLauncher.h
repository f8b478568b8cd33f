#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>

/** Puts a fake xdg-open first on PATH that records each call's arguments,
    one call per line, so tests can see what the desktop was asked to open.
*/
class RecordingLauncher
{
public:
    RecordingLauncher()
        : previousPath (juce::SystemStats::getEnvironmentVariable ("PATH", {})),
          folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("kelo-launcher-", {}, false))
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        // One write a call: launches at once never mix their lines.
        script.replaceWithText ("#!/bin/sh\nline=$(printf '%s|' \"$@\")\nprintf '%s\\n' \"$line\" >> '" + log().getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        ::setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    ~RecordingLauncher()
    {
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File log() const  { return folder.getChildFile ("calls.log"); }

    /** The recorded calls, waiting up to a few seconds for the expected number. */
    juce::StringArray waitForCalls (int expected) const
    {
        for (int i = 0; i < 100; ++i)
        {
            juce::StringArray lines;
            lines.addLines (log().loadFileAsString());
            lines.removeEmptyStrings();
            if (lines.size() >= expected)
                return lines;
            juce::Thread::sleep (50);
        }

        juce::StringArray lines;
        lines.addLines (log().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

private:
    juce::String previousPath;
    juce::File folder;
};
