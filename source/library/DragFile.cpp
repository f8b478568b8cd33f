#include "library/DragFile.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"

namespace
{
    bool isTake (const juce::File& file)
    {
        return file.getParentDirectory().getFileName() == ".takes";
    }

    // The extension with its dot, or nothing when the name has no dot.
    juce::String extensionOf (const juce::File& file)
    {
        const auto name = file.getFileName();
        const auto dot = name.lastIndexOfChar ('.');
        return dot >= 0 ? name.substring (dot) : juce::String();
    }

    bool copyOver (const juce::File& take, const juce::File& destination)
    {
        if (destination == take)
            return true;

        if (! take.existsAsFile())
            return false;

        if (destination.exists() && ! destination.deleteFile())
            return false;

        return take.copyFileTo (destination);
    }
}

juce::File resolveDragFile (const juce::String& path, const juce::String& wishedName)
{
    const auto file = fileFromPagePath (path);

    if (! isInsideLibrary (file))
        return {};

    if (! isTake (file) || wishedName.isEmpty())
        return file;

    const auto library = getLibraryFolder();
    const auto base = makeLegalName (wishedName);
    const auto extension = extensionOf (file);

    for (int attempt = 0; ; ++attempt)
    {
        const auto candidate = library.getChildFile (numberedDragCopyName (base, extension, attempt));

        if (candidate.existsAsFile())
        {
            if (candidate.hasIdenticalContentTo (file))
                return candidate;

            continue;
        }

        return copyOver (file, candidate) ? candidate : juce::File();
    }
}
