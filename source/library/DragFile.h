#pragma once

#include <juce_core/juce_core.h>

/** Chooses the file handed to the host when the page starts a drag.

    Only files inside the library folder are handed out. A take dragged with a
    wished name is handed out as a copy under that name in the library folder,
    reusing an earlier copy of identical content. Returns an empty File when
    nothing may be or could be handed out. Runs on the message thread: the
    named copy is a hard link to the take (or a clone of it), made at once
    whatever its size, before the drag starts, so the host always receives an
    existing file. Only on a file system with neither is the take copied.
*/
juce::File resolveDragFile (const juce::String& path, const juce::String& wishedName);
