#pragma once

#include <juce_core/juce_core.h>

/** Bodies larger than this are refused, before memory runs out: far beyond any
    sound a page hands out (an hour of 24-bit stereo at 96 kHz is about 2 GB
    decoded), and within what a 32-bit sample count can describe.
*/
constexpr juce::int64 maximumDownloadBytes = (juce::int64) 1 << 30;

/** Fetches an address with a plain GET into memory: 20 s to connect, up to 5
    redirects, no extra headers. Returns no bytes when the address cannot be
    reached, when the server answers with an error status (400 and above),
    when the transfer stalls for 20 s or ends early, when the body is larger
    than maximumDownloadBytes, or when the plug-in is going away.
*/
juce::MemoryBlock downloadToMemory (const juce::String& address);
