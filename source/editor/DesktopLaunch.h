#pragma once

#include <juce_core/juce_core.h>

/** Starts a program with the given arguments and lets it go: no shell sees
    the arguments, the host's other descriptors are closed in it, and it is not
    left behind as our child. Returns false when it could not be started.
*/
bool launchDetached (const juce::StringArray& arguments);

/** How many desktop programs may start within a short time: a page that asks
    for hundreds at once gets a few, and the rest of its burst is dropped.
*/
struct LaunchAllowance
{
    int launchesPerWindow = 3;
    juce::uint32 windowMs = 1000;
    std::vector<juce::uint32> recentLaunches;

    /** True, and counted, when another launch fits in the window ending now. */
    bool take (juce::uint32 nowMs);
};

/** Opens an address or a folder with the desktop's default application,
    within one allowance for the whole process. False when it could not start
    or the allowance is spent. Message thread only.
*/
bool openWithDesktop (const juce::String& addressOrPath);
