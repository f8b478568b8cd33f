/*
 * Carries out the page's desktop requests, each behind its own check: an address must be accepted,
 * a folder must exist, a drag must resolve to a file.
 */
#include "editor/HostActions.h"
#include "editor/DesktopLaunch.h"
#include "network/AcceptedAddress.h"
#include "library/DragFile.h"
#include "library/LibraryFolder.h"

juce::String chooseAddressToOpen (const juce::var& payload)
{
    const auto address = payload.isString() ? payload.toString()
                                            : payload.getProperty ("url", {}).toString();

    return isAcceptedAddress (address) ? address : juce::String();
}

// The address goes to the desktop as one argument, never through a shell:
// an accepted address may still hold quotes or "$(...)".
void openExternalUrl (const juce::var& payload)
{
    const auto address = chooseAddressToOpen (payload);

    if (address.isNotEmpty())
        openWithDesktop (address);
}

void revealLibraryFolder()
{
    const auto folder = getLibraryFolder();
    folder.createDirectory();

    // The result of createDirectory is not read; whether the folder exists now decides.
    if (folder.getFullPathName().isNotEmpty() && folder.exists())
        openWithDesktop (folder.getFullPathName());
}

bool startFileDrag (const juce::String& path, const juce::String& wishedName,
                    const std::function<void (const juce::File&)>& drag)
{
    const auto file = resolveDragFile (path, wishedName);

    // Calling an empty std::function would throw. On false KeloEditor takes back the drag it
    // queued and tells the page it ended.
    if (file == juce::File() || ! drag)
        return false;

    drag (file);
    return true;
}
