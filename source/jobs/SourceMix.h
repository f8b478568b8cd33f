#pragma once

#include "export/ExportJob.h"
#include "jobs/SourceReaders.h"

/** The most sources a mix may have: a longer mix fails without contacting
    any. Its sources are read once, forward, each keeping two blocks, so that
    a mix holds at most this many small streams.
*/
constexpr int maximumMixSources = 32;

/** The job's mix of addresses, summed a block at a time in their order (a
    source adds to the channels the mix has once it is in), its region kept
    in a float scratch copy and scaled down on reading when the sum would
    clip. Sources that cannot be read, or whose rate is not the first one's,
    are left out; empty when none is left (failing for the first source's
    reason) or a source fails while it is read (for its reason).
*/
OpenedSource openMix (const ExportJob& job, juce::AudioFormatManager& formats);
