#include "library/DragFile.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "library/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        struct stat first {}, second {};
        return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
            && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    // Beyond this, two different files are not read through to find out
    // whether they hold the same: the message thread never reads gigabytes.
    constexpr juce::int64 largestCompared = 16 << 20;

    bool haveIdenticalContent (const juce::File& a, const juce::File& b)
    {
        if (isSameFile (a, b))
            return true;

        auto first = openRegularFile (a);
        auto second = openRegularFile (b);

        if (first == nullptr || second == nullptr || first->getTotalLength() != second->getTotalLength()
            || first->getTotalLength() > largestCompared)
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

    // The named copy of a take costs no copying: a second name for the same
    // file (a take is only ever replaced by renaming a new file over it, so
    // the copy keeps what it was), or else a clone sharing its blocks. Never
    // replaces anything.
    bool linkOrCloneInto (const juce::File& take, const juce::File& destination)
    {
        const auto* from = take.getFullPathName().toRawUTF8();

        // A take that is a symbolic link gets a name for the file it leads to
        // (a plain link would name the link, whose relative target would then
        // resolve from the library folder).
        if (::linkat (AT_FDCWD, from, AT_FDCWD, destination.getFullPathName().toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
            return true;

        if (errno == EEXIST)
            return false;

        const auto source = ::open (from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (source < 0)
            return false;

        const auto scratch = claimScratchFileBeside (destination);
        auto cloned = false;

        if (scratch.exists())
        {
            cloned = ::ioctl (scratch.writableDescriptor(), FICLONE, source) == 0
                  && renameWithoutReplacing (scratch.file(), destination);
            if (! cloned)
                scratch.file().deleteFile();
        }

        ::close (source);
        return cloned;
    }

    // Where neither works (a file system without links or clones), a copy.
    bool copyInto (const juce::File& take, const juce::File& destination)
    {
        auto source = openRegularFile (take);
        const auto scratch = source != nullptr ? claimScratchFileBeside (destination) : ScratchFile();

        if (! scratch.exists())
            return false;

        auto written = false;
        {
            juce::FileOutputStream out (scratch.file());
            written = out.openedOk() && out.writeFromInputStream (*source, -1) == source->getTotalLength();
            out.flush();
            written = written && out.getStatus().wasOk();
        }

        if (written && renameWithoutReplacing (scratch.file(), destination))
            return true;

        scratch.file().deleteFile();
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

        if (linkOrCloneInto (file, candidate))
            return candidate;

        if (! (candidate.exists() || candidate.isSymbolicLink()) && copyInto (file, candidate))
            return candidate;

        // Taken a moment ago by someone else: the next name.
        if (candidate.exists() || candidate.isSymbolicLink())
            continue;

        return {};
    }
}
