/*
 * Names, writes and cleans up files in the library folder and its take store. A new file is
 * written by claiming a locked scratch file in the same folder, filling it, and renaming it to the
 * first free numbered name. Names are won by system calls that fail when the name exists, not by
 * looking first, so threads and processes can compete for them. The lock lasts as long as the
 * ScratchFile object and tells the clean-up which scratch files are still being written.
 */
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "library/RegularFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    enum class Claim { created, taken, failed };

    // Another thread making the same folders at the same moment fails this
    // one's making of the rest (its parent is there, but was not made here):
    // made again until it is there or cannot be.
    void makeFolder (const juce::File& folder)
    {
        for (int attempt = 0; attempt < 8 && ! folder.isDirectory(); ++attempt)
            folder.createDirectory();
    }

    // The descriptor is closed at once because the empty file itself holds the name. Claim::taken
    // means another name may work; Claim::failed means the folder refused for some other reason.
    Claim createExclusively (const juce::File& file)
    {
        const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor >= 0)
        {
            ::close (descriptor);
            return Claim::created;
        }

        return errno == EEXIST ? Claim::taken : Claim::failed;
    }

    // realpath() needs an existing path, so a missing file gives an empty File, which callers must
    // test for.
    juce::File resolvedPath (const juce::File& file)
    {
        char resolved[PATH_MAX];

        if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return {};

        return juce::File (juce::CharPointer_UTF8 (resolved));
    }

    // Far more than any folder holds; only a guard against looping for ever.
    constexpr int maximumNameAttempts = 100000;
}

juce::File getLibraryFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Kelo");
}

juce::File getTakeStoreFolder()
{
    return getLibraryFolder().getChildFile (".takes");
}

juce::File prepareTakeFile (const juce::String& takeId, bool flac)
{
    const auto store = getTakeStoreFolder();
    makeFolder (store);

    const auto take = store.getChildFile (takeId + (flac ? ".flac" : ".wav"));

    // A finished take is renamed over an earlier one, which stays until then:
    // only an empty folder in its way is removed here.
    if (take.isDirectory())
        take.deleteFile();

    return take;
}

juce::File getUniqueLibraryFile (const juce::String& legalName, const juce::String& extension)
{
    const auto folder = getLibraryFolder();
    makeFolder (folder);

    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt)
    {
        const auto candidate = folder.getChildFile (numberedLibraryName (legalName, extension, attempt));

        // A taken name moves the loop on to the next number, while any other failure ends it,
        // since another name would not help.
        switch (createExclusively (candidate))
        {
            case Claim::created: return candidate;
            case Claim::taken:   continue;
            case Claim::failed:  return {};
        }
    }

    return {};
}

bool isInsideLibrary (const juce::File& path)
{
    if (! isRegularFile (path))
        return false;

    // Both sides are resolved, so a library folder that is itself reached through a symbolic link
    // still compares as the parent of its files.
    const auto file = resolvedPath (path);
    const auto library = resolvedPath (getLibraryFolder());

    return file != juce::File() && library != juce::File() && file.isAChildOf (library);
}

juce::File fileFromPagePath (const juce::String& text)
{
    // The framework counts a leading '~' as absolute and expands it to a home folder, so it is
    // refused separately.
    if (! juce::File::isAbsolutePath (text) || text.startsWithChar ('~'))
        return {};

    return juce::File (text);
}

ScratchFile::ScratchFile (juce::File file, int lockedDescriptor) noexcept
    : path (std::move (file)), descriptor (lockedDescriptor) {}

// Closing the descriptor releases the lock but leaves the file on disk: whoever claimed it must
// rename or delete it before this object goes, or it counts as abandoned.
ScratchFile::~ScratchFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

// The other object is left with -1, so its destructor does not close the descriptor and drop the
// lock that now belongs here.
ScratchFile::ScratchFile (ScratchFile&& other) noexcept
    : path (std::move (other.path)), descriptor (std::exchange (other.descriptor, -1)) {}

ScratchFile& ScratchFile::operator= (ScratchFile&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close (descriptor);

        path = std::move (other.path);
        descriptor = std::exchange (other.descriptor, -1);
    }

    return *this;
}

ScratchFile claimScratchFileBeside (const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    // Distinct within this process by the counter; another process that picks
    // the same name loses the exclusive create and tries the next one.
    static std::atomic<juce::uint64> counter { 0 };

    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt)
    {
        const auto candidate = folder.getChildFile ("." + target.getFileName() + "." + juce::String (::getpid())
                                                    + "-" + juce::String ((juce::int64) ++counter) + ".part");
        const auto descriptor = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }

        // A scratch file without its lock would look abandoned while it is being written, so it is
        // removed and the claim fails.
        if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            ::close (descriptor);
            ::unlink (candidate.getFullPathName().toRawUTF8());
            return {};
        }

        return { candidate, descriptor };
    }

    return {};
}

bool isScratchFileName (const juce::String& fileName)
{
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (".part"))
        return false;

    // ".<name>.<pid>-<n>.part": the decoration is after the last dot before ".part".
    const auto decoration = fileName.dropLastCharacters (5).fromLastOccurrenceOf (".", false, false);
    // For ".Beat.wav.4242-7.part" the decoration is "4242-7", giving owner "4242", counter "7" and
    // name ".Beat.wav". The name must be longer than its leading dot, and both numbers must be
    // plain digits, so a user's own hidden ".part" file is unlikely to match.
    const auto owner = decoration.upToFirstOccurrenceOf ("-", false, false);
    const auto counter = decoration.fromFirstOccurrenceOf ("-", false, false);
    const auto name = fileName.dropLastCharacters (5).upToLastOccurrenceOf (".", false, false);

    return name.length() > 1 && owner.isNotEmpty() && counter.isNotEmpty() && owner.length() <= 10 && counter.length() <= 20
        && owner.containsOnly ("0123456789") && counter.containsOnly ("0123456789");
}

void removeAbandonedScratchFiles()
{
    // Whole seconds, to compare with st_ctime. Both are rounded down, so a difference of 2 is
    // needed to be sure that a full second has passed: 10.9 and 11.0 already differ by 1.
    const auto now = juce::Time::getCurrentTime().toMilliseconds() / 1000;

    for (const auto& folder : { getLibraryFolder(), getTakeStoreFolder() })
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*.part", juce::File::findFiles))
        {
            const auto file = entry.getFile();

            if (! isScratchFileName (file.getFileName()))
                continue;

            const auto* path = file.getFullPathName().toRawUTF8();
            // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from
            // blocking the open. The file type is then checked on the descriptor.
            const auto descriptor = ::open (path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);

            if (descriptor < 0)
                continue;

            // The name is looked up again after the lock is taken, because the writer may have
            // renamed its file and another may have taken the name since the open. Device and
            // inode must both match before the name is removed.
            struct stat opened {}, named {};

            // Nobody holds its lock, it is still the file under that name,
            // and it has not changed for a second.
            if (::fstat (descriptor, &opened) == 0 && S_ISREG (opened.st_mode)
                && now - (juce::int64) opened.st_ctime >= 2
                && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0
                && ::lstat (path, &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
                ::unlink (path);

            ::close (descriptor);
        }
    }
}

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* destination = to.getFullPathName().toRawUTF8();

    // On failure errno is left for the caller: moveIntoLibrary() reads EEXIST as a taken name.
    // Nothing that may change errno should come between the failing call and the return.
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
        return true;

    // File systems without the flag: a hard link never replaces either.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // For a moment the file has both names; the scratch name goes only once the new one exists.
    if (::link (source, destination) != 0)
        return false;

    ::unlink (source);
    return true;
}

juce::File moveIntoLibrary (const juce::File& scratch, const juce::String& legalName, const juce::String& extension)
{
    const auto folder = getLibraryFolder();

    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt)
    {
        const auto candidate = folder.getChildFile (numberedLibraryName (legalName, extension, attempt));

        if (renameWithoutReplacing (scratch, candidate))
            return candidate;

        // Only a taken name is worth another number. Any other error, such as a target on another
        // file system, ends the search, and the scratch file is deleted below, as it is when the
        // numbers run out.
        if (errno != EEXIST)
            break;
    }

    scratch.deleteFile();
    return {};
}

juce::File writeNewLibraryFile (const juce::String& legalName, const juce::String& extension,
                                const std::function<bool (const juce::File& scratch)>& write)
{
    getLibraryFolder().createDirectory();
    // This object stays alive until the function returns, so the lock covers both the writing and
    // the move.
    const auto scratch = claimScratchFileBeside (getLibraryFolder().getChildFile (legalName + extension));

    if (! scratch.exists())
        return {};

    if (! write (scratch.file()))
    {
        scratch.file().deleteFile();
        return {};
    }

    return moveIntoLibrary (scratch.file(), legalName, extension);
}

bool leavesRoom (juce::int64 freeBytes, juce::int64 bytes)
{
    // The margin keeps a file system from being filled to its last block.
    constexpr juce::int64 margin = 64 << 20;
    // For 1000 MiB the free space must be at least 1074 MiB: the file, 10 MiB for the hundredth
    // and 64 MiB of margin. Subtracting from freeBytes avoids adding to bytes, which could
    // overflow for a huge size. A negative size is refused.
    return bytes >= 0 && freeBytes - margin - bytes / 100 >= bytes;
}

// The framework's file streams tell a failed write by the system's own text for its error.
FailureReason reasonForWriteFailure (const juce::Result& streamStatus)
{
    if (streamStatus.wasOk())
        return FailureReason::diskFull;

    // The result carries only text, so the errors are told apart by comparing messages, which must
    // be in the same language as when the stream failed.
    for (const auto error : { ENOSPC, EDQUOT, EFBIG })
        if (streamStatus.getErrorMessage() == juce::String (std::strerror (error)))
            return FailureReason::diskFull;

    return FailureReason::writeFailed;
}

bool libraryHasRoomFor (juce::int64 bytes)
{
    auto folder = getLibraryFolder();

    // The library may not exist yet, so the walk goes up to the nearest folder that does. It ends
    // at the root, which is its own parent.
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return leavesRoom (folder.getBytesFreeOnVolume(), bytes);
}
