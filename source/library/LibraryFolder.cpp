#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "library/RegularFile.h"

#include <cerrno>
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

    if (take.exists())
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
