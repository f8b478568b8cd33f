#pragma once

#include <juce_core/juce_core.h>

/** Chooses the file handed to the host when the page starts a drag.

    Only files inside the library folder are handed out. A take dragged with a
    wished name is handed out as a copy under that name in the library folder,
    reusing an earlier copy of identical content. Returns an empty File when
    nothing may be or could be handed out. Runs on the message thread; the copy
    is made before the drag starts, so the host always receives an existing file.
*/
juce::File resolveDragFile (const juce::String& path, const juce::String& wishedName);
