#include "export/LargeBuffers.h"

#include <sys/mman.h>

namespace
{
    constexpr uintptr_t hugePageBytes = 2 << 20;
}

void adviseHugePages (void* start, size_t bytes)
{
    // Only the whole huge pages inside the buffer; the rest of each end
    // belongs to other allocations.
    const auto first = (reinterpret_cast<uintptr_t> (start) + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const auto end = (reinterpret_cast<uintptr_t> (start) + bytes) & ~(hugePageBytes - 1);

    if (end > first)
        ::madvise (reinterpret_cast<void*> (first), end - first, MADV_HUGEPAGE);
}

void adviseHugePages (juce::AudioBuffer<float>& samples)
{
    for (int c = 0; c < samples.getNumChannels(); ++c)
        adviseHugePages (samples.getWritePointer (c), sizeof (float) * (size_t) samples.getNumSamples());
}
