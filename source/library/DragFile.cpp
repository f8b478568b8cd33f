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

    // The copy is written beside and moved in without replacing anything.
    bool copyInto (const juce::File& take, const juce::File& destination)
    {
        auto source = openRegularFile (take);
        const auto scratch = source != nullptr ? claimScratchFileBeside (destination) : juce::File();

        if (scratch == juce::File())
            return false;

        auto written = false;
        {
            juce::FileOutputStream out (scratch);
            written = out.openedOk() && out.writeFromInputStream (*source, -1) == source->getTotalLength();
            out.flush();
            written = written && out.getStatus().wasOk();
        }

        if (written && renameWithoutReplacing (scratch, destination))
            return true;

        scratch.deleteFile();
        return false;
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

        if (copyInto (file, candidate))
            return candidate;

        // Taken a moment ago by someone else: the next name.
        if (candidate.exists() || candidate.isSymbolicLink())
            continue;

        return {};
    }
}
