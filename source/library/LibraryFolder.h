#pragma once

#include <juce_core/juce_core.h>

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

/** Creates a hidden scratch file beside the target, exclusively, for writing a
    file that must appear whole under its name or not at all. Its name says
    which process owns it: ".<target name>.<process id>-<n>.part".
*/
juce::File claimScratchFileBeside (const juce::File& target);

/** The process that owns a scratch file of that name, or 0 when the name is
    not a scratch file's.
*/
int scratchFileOwner (const juce::String& fileName);

/** Removes the scratch files, in the library folder and the take store, of
    processes that have ended (killed while writing). Never touches those of a
    running process.
*/
void removeScratchFilesOfEndedProcesses();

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

/** Renames from to to, unless something already has that name. */
bool renameWithoutReplacing (const juce::File& from, const juce::File& to);
