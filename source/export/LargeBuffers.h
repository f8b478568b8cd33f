#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Asks the kernel to back a large buffer that is about to be filled with
    huge pages. A whole downloaded file or decoded source would otherwise be
    filled through one page fault per 4 KiB, which costs more than the copy.
    Only advice: a kernel that ignores it changes nothing but the speed.
*/
void adviseHugePages (void* start, size_t bytes);

/** The same advice for every channel of an untouched buffer. */
void adviseHugePages (juce::AudioBuffer<float>& samples);
