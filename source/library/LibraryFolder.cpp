#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "library/RegularFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    enum class Claim { created, taken, failed };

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
    getLibraryFolder().createDirectory();
    const auto store = getTakeStoreFolder();
    store.createDirectory();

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
    folder.createDirectory();

    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt)
    {
        const auto candidate = folder.getChildFile (numberedLibraryName (legalName, extension, attempt));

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

    const auto file = resolvedPath (path);
    const auto library = resolvedPath (getLibraryFolder());

    return file != juce::File() && library != juce::File() && file.isAChildOf (library);
}

juce::File fileFromPagePath (const juce::String& text)
{
    if (! juce::File::isAbsolutePath (text) || text.startsWithChar ('~'))
        return {};

    return juce::File (text);
}

juce::File claimScratchFileBeside (const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    // Distinct within this process by the counter; another process that picks
    // the same name loses the exclusive create and tries the next one.
    static std::atomic<juce::uint64> counter { 0 };

    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt)
    {
        const auto candidate = folder.getChildFile ("." + target.getFileName() + "." + juce::String (::getpid())
                                                    + "-" + juce::String ((juce::int64) ++counter) + ".part");
        switch (createExclusively (candidate))
        {
            case Claim::created: return candidate;
            case Claim::taken:   continue;
            case Claim::failed:  return {};
        }
    }

    return {};
}

int scratchFileOwner (const juce::String& fileName)
{
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (".part"))
        return 0;

    // ".<name>.<pid>-<n>.part": the owner is between the last dot before the
    // counter and the dash.
    const auto decoration = fileName.dropLastCharacters (5).fromLastOccurrenceOf (".", false, false);
    const auto owner = decoration.upToFirstOccurrenceOf ("-", false, false);
    const auto counter = decoration.fromFirstOccurrenceOf ("-", false, false);

    if (owner.isEmpty() || counter.isEmpty() || ! owner.containsOnly ("0123456789") || ! counter.containsOnly ("0123456789")
        || owner.length() > 9)
        return 0;

    return owner.getIntValue();
}

void removeScratchFilesOfEndedProcesses()
{
    for (const auto& folder : { getLibraryFolder(), getTakeStoreFolder() })
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*.part", juce::File::findFiles))
        {
            const auto owner = scratchFileOwner (entry.getFile().getFileName());

            // An owner that still runs, or that we may not signal, is left alone.
            if (owner > 0 && ::kill (owner, 0) != 0 && errno == ESRCH)
                entry.getFile().deleteFile();
        }
    }
}

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* destination = to.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
        return true;

    // File systems without the flag: a hard link never replaces either.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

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
    const auto scratch = claimScratchFileBeside (getLibraryFolder().getChildFile (legalName + extension));

    if (scratch == juce::File())
        return {};

    if (! write (scratch))
    {
        scratch.deleteFile();
        return {};
    }

    return moveIntoLibrary (scratch, legalName, extension);
}
