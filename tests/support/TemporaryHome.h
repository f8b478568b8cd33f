#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>

/** Points HOME at a fresh temporary folder for the life of the object, so the
    library folder (~/Music/Kelo) and the settings are the test's own.
*/
class TemporaryHome
{
public:
    TemporaryHome()
        : previous (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
          folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("kelo-home-", {}, false))
    {
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File getFolder() const  { return folder; }
    juce::File library() const    { return folder.getChildFile ("Music/Kelo"); }

private:
    juce::String previous;
    juce::File folder;
};

/** Writes text into a file, creating its folders. */
inline juce::File writeTextFile (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, "\n");
    return file;
}
