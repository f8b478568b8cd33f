#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "progress/JobOutcome.h"
#include "progress/JobProgress.h"
#include "progress/StopFlag.h"

/** How a write ended: written whole; not started because the file or the
    audio writer could not be set up (nothing but the empty file was made);
    failed part-way; or failed part-way because the system had no room for
    the file (no space, a quota or a file size limit).
*/
enum class WriteOutcome { written, notStarted, failedPartWay, failedForRoom };

/** Why the page is told a write failed; none when it was written. */
FailureReason reasonForOutcome (WriteOutcome);

/** Writes the samples into target as a whole file of the given format, from
    its first byte, through a 1 MiB buffer. Written only when every sample
    and the finished headers reached the file; otherwise the file is incomplete
    and the caller removes it.
*/
WriteOutcome writeAudioFile (const juce::File& target, juce::AudioFormat& format, const juce::AudioBuffer<float>& samples,
                     double sampleRate, int bitDepth, const juce::StringPairArray& metadata, const StopFlag& stop = neverStop());

/** The same, with the samples handed to the writer by writeSamples (false:
    not all could be written), so that they can be rendered as they go.
*/
WriteOutcome writeAudioFileFrom (const juce::File& target, juce::AudioFormat& format, double sampleRate, int channels,
                                 int bitDepth, const juce::StringPairArray& metadata,
                                 const std::function<bool (juce::AudioFormatWriter&)>& writeSamples);

/** Hands the samples to the writer a block at a time. */
bool writeSamplesInBlocks (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples, const StopFlag& stop = neverStop());

/** Copies a reader's samples into target as a 24-bit WAV file with the given
    tags, with the same guarantee as writeAudioFile.
*/
WriteOutcome writeWavFromReader (const juce::File& target, juce::AudioFormatReader& reader, const juce::StringPairArray& metadata,
                                 const StopFlag& stop = neverStop(), JobProgress& progress = uncountedProgress());

/** Copies a stream from its first byte into target, with the same outcomes as the writers. */
WriteOutcome copyStream (juce::InputStream& source, const juce::File& target, const StopFlag& stop = neverStop(),
                 JobProgress& progress = uncountedProgress());

/** Writes bytes into target from its first byte; true when all reached the file. */
bool writeBytes (const juce::File& target, const juce::MemoryBlock& bytes);

