#pragma once

#include <juce_core/juce_core.h>

/** The quick desktop actions the page asks for. None answers the page. */

/** The address an "open-url" payload asks to open, or empty text when it is
    not an accepted address. The payload is the address itself, or an object
    with the member "url".
*/
juce::String chooseAddressToOpen (const juce::var& payload);

/** Opens the payload's address in the default browser, if it is accepted. */
void openExternalUrl (const juce::var& payload);

/** Creates the library folder when missing and shows it in the file manager. */
void revealLibraryFolder();

/** Hands the file the page asked to drag (see resolveDragFile) to the given
    drag starter, and says whether it did: nothing is handed out when no
    file may be.
*/
bool startFileDrag (const juce::String& path, const juce::String& wishedName,
                    const std::function<void (const juce::File&)>& drag);
