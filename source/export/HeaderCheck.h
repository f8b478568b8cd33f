#pragma once

#include <juce_core/juce_core.h>

/** Checks a WAV or AIFF header before the framework's readers see it.

    Those readers divide and step by the header's channel count, sample size and
    rate as they find them: a hostile header can make them divide by zero, divide
    INT_MIN by -1, or advance by zero frames forever. This walks the chunks the
    same way they do and accepts only what they really read: 1 to 64 channels of
    8, 16, 24 or 32 bits, at 1 Hz to 768 kHz. Other formats pass: their own
    libraries check them.
*/
bool hasReadableHeader (juce::InputStream& stream);

/** The same, for bytes in memory. */
bool hasReadableHeader (const juce::MemoryBlock& bytes);
