#pragma once

#include <juce_core/juce_core.h>
#include "plugin/MemoryBudget.h"

/** Bodies larger than this are refused, before memory runs out: far beyond any
    sound a page hands out (an hour of 24-bit stereo at 96 kHz is about 2 GB
    decoded), and within what a 32-bit sample count can describe.
*/
constexpr juce::int64 maximumDownloadBytes = (juce::int64) 1 << 30;

/** A transfer that delivers less than this much in each window of this many
    seconds is given up: a server that trickles a few bytes a second would
    otherwise hold a job for days.
*/
struct SlowTransferRule
{
    double windowSeconds = 60.0;
    juce::int64 minimumBytesPerWindow = 60 * 1024;   // 1 KiB/s on average
};

/** True when a window of the rule's length has passed with too few bytes. */
bool isTooSlow (const SlowTransferRule& rule, double secondsInWindow, juce::int64 bytesInWindow);

/** Fetches an address with a plain GET into memory, as "Kelo/<version>": 20 s
    to connect, up to 5 redirects, each of which must itself be an accepted
    address, and every connection to an address the connection rule allows
    (mayConnect). Characters that may not stand in a URL are percent-encoded first.
    Returns no bytes when an address on the way is not accepted or cannot be
    reached, when the server answers with an error status (400 and above),
    when the transfer stalls for 20 s, is slower than the rule or ends early,
    when the body is larger than maximumDownloadBytes or memory for it runs
    out, or when the plug-in is going away. The body is held in memory, which
    waits for room in its budget as the body grows, and holds its final size.
*/
juce::MemoryBlock downloadToMemory (const juce::String& address, MemoryClaim& memory, SlowTransferRule slowTransfers = {});
