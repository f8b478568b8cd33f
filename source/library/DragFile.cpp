#include "library/DragFile.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "library/RegularFile.h"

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

    bool haveIdenticalContent (const juce::File& a, const juce::File& b)
    {
        auto first = openRegularFile (a);
        auto second = openRegularFile (b);

        if (first == nullptr || second == nullptr || first->getTotalLength() != second->getTotalLength())
            return false;

        constexpr int chunk = 65536;
        juce::HeapBlock<char> left (chunk), right (chunk);

        for (;;)
        {
            const auto got = first->read (left, chunk);

            if (got != second->read (right, chunk) || std::memcmp (left, right, (size_t) got) != 0)
                return false;

            if (got < chunk)
                return true;
        }
    }

    bool copyOver (const juce::File& take, const juce::File& destination)
    {
        if (destination == take)
            return true;

        auto source = openRegularFile (take);

        if (source == nullptr || (destination.exists() && ! destination.deleteFile()))
            return false;

        juce::FileOutputStream out (destination);

        if (! out.openedOk() || out.writeFromInputStream (*source, -1) != source->getTotalLength())
            return false;

        out.flush();
        return out.getStatus().wasOk();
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
    const auto base = makeVisibleName (wishedName, file.getFileNameWithoutExtension());
    const auto extension = extensionOf (file);

    for (int attempt = 0; ; ++attempt)
    {
        const auto candidate = library.getChildFile (numberedDragCopyName (base, extension, attempt));

        if (candidate.exists() || candidate.isSymbolicLink())
        {
            // A regular file of the same content is the earlier copy; anything
            // else under that name (a FIFO, a folder) is left alone.
            if (haveIdenticalContent (candidate, file))
                return candidate;

            continue;
        }

        return copyOver (file, candidate) ? candidate : juce::File();
    }
}
