#pragma once

#include <juce_core/juce_core.h>
#include "progress/JobOutcome.h"

/** Where Kelo keeps the user's files: the library folder (Kelo in the user's
    music folder), and the take store (.takes inside it). Every function asks
    the system afresh; nothing is cached.
*/

/** The library folder. Not created here. */
juce::File getLibraryFolder();

/** The take store inside the library folder. Not created here. */
juce::File getTakeStoreFolder();

/** The path a take is written to: creates the library folder and the take
    store when missing, and removes an empty folder that stood at the take's
    path. An earlier take stays until the new one is renamed over it.
*/
juce::File prepareTakeFile (const juce::String& takeId, bool flac);

/** Claims a free name in the library folder by creating the file, empty and
    exclusively: two jobs asking at the same moment never get the same file.
    Creates the library folder when missing. Returns an empty File when no file
    could be created.
*/
juce::File getUniqueLibraryFile (const juce::String& legalName, const juce::String& extension);

/** True when the path names an existing regular file (no FIFO, socket, device
    or folder) below the library folder,
    after "." and ".." are resolved and symbolic links are followed, so that a
    link inside the library that leads outside it counts as outside.
*/
bool isInsideLibrary (const juce::File& path);

/** The File for a path the page sent, or an empty File when the text is not
    an absolute path (a relative path would be resolved against whatever the
    host's working folder happens to be).
*/
juce::File fileFromPagePath (const juce::String& text);

/** A hidden scratch file beside a target, for writing a file that must
    appear whole under its name or not at all. It is locked (flock) from the
    moment it is created for as long as this object lives: whoever holds the
    lock is writing it, whatever process namespace or machine it runs in.
*/
class ScratchFile
{
public:
    ScratchFile() = default;
    ScratchFile (juce::File file, int lockedDescriptor) noexcept;
    ~ScratchFile();

    ScratchFile (ScratchFile&& other) noexcept;
    ScratchFile& operator= (ScratchFile&& other) noexcept;
    ScratchFile (const ScratchFile&) = delete;
    ScratchFile& operator= (const ScratchFile&) = delete;

    const juce::File& file() const noexcept   { return path; }
    bool exists() const noexcept              { return descriptor >= 0; }

    /** Open for writing, and holding the lock. */
    int writableDescriptor() const noexcept   { return descriptor; }

private:
    juce::File path;
    int descriptor = -1;
};

/** Creates a locked scratch file beside the target, exclusively. Its name
    carries our whole decoration: ".<target name>.<process id>-<n>.part".
*/
ScratchFile claimScratchFileBeside (const juce::File& target);

/** True when the name carries a scratch file's whole decoration. */
bool isScratchFileName (const juce::String& fileName);

/** Removes the scratch files, in the library folder and the take store, that
    nobody writes any more (their writer was killed): only files whose name
    carries our whole decoration and whose lock can be taken, and that have
    not changed for a second (a file just created is locked a moment later).
*/
void removeAbandonedScratchFiles();

/** Gives a finished scratch file its name in the library folder: the first
    free one of "<legalName><extension>", "<legalName>(2)<extension>"... It is
    moved there without ever replacing a file, even one that appeared a moment
    before. Returns the file, or an empty File (the scratch file removed).
*/
juce::File moveIntoLibrary (const juce::File& scratch, const juce::String& legalName, const juce::String& extension);

/** Writes a new file into the library folder: write fills a scratch file
    beside, which then moves under a free name (moveIntoLibrary). A process
    killed while writing leaves only its scratch file, never a cut-off file
    under a name. Returns the file, or an empty File when write failed or no
    name could be given (nothing is left behind then).
*/
juce::File writeNewLibraryFile (const juce::String& legalName, const juce::String& extension,
                                const std::function<bool (const juce::File& scratch)>& write);

/** True when writing bytes more still keeps a margin free (64 MiB and a
    hundredth of what is written).
*/
bool leavesRoom (juce::int64 freeBytes, juce::int64 bytes);

/** leavesRoom on the library's file system (or its nearest existing parent's). */
bool libraryHasRoomFor (juce::int64 bytes);

/** Why a file stream stopped taking bytes: a stream whose status is fine
    was stopped by us at the margin (diskFull), and so is one the system
    refused for room (no space, quota, a file size limit); anything else is
    writeFailed.
*/
FailureReason reasonForWriteFailure (const juce::Result& streamStatus);

/** Renames from to to, unless something already has that name. */
bool renameWithoutReplacing (const juce::File& from, const juce::File& to);
