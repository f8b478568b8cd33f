#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Decoded samples that are not numbers (NaN, an infinity) made 0, the
    others kept as they are, however loud: such a sample cannot be heard, and
    one of them would make a mix's peak infinite and the whole mix silent, or
    every sample after it in a filter not a number. Returns how many were
    replaced.
*/
int zeroNonFiniteSamples (float* samples, int count);

/** The reader, reading every sample that is not a number as 0, when its
    samples are floating point (an integer one has none to replace). The
    format's name, shape and metadata stay the reader's.
*/
std::unique_ptr<juce::AudioFormatReader> readingFiniteSamples (std::unique_ptr<juce::AudioFormatReader> reader);
