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
          folder (makeFolder())
    {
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
    // Made in one step, so that test runs at once never share a home.
    static juce::File makeFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelo-home-XXXXXX").getFullPathName().toStdString();
        return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
    }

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
