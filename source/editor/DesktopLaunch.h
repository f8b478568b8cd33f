#pragma once

#include <juce_core/juce_core.h>

/** Starts a program with the given arguments and lets it go: no shell sees
    the arguments, the host's other descriptors are closed in it, and it is not
    left behind as our child. Returns false when it could not be started.
*/
bool launchDetached (const juce::StringArray& arguments);

/** Opens an address or a folder with the desktop's default application. */
bool openWithDesktop (const juce::String& addressOrPath);
