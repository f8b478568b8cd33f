#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "library/LibraryFolder.h"

/** Frames kept in a scratch file of 32-bit floats (what a decoder gives,
    kept exactly), written in order and read back in any order. The file
    goes when the last reader of it does, or with this record when it was
    never read back. Not ready when the library lacks room or the file
    cannot be made.
*/
struct FloatScratch
{
    FloatScratch (double sampleRate, int channels, juce::int64 frames);
    ~FloatScratch();

    bool isReady() const noexcept  { return writer != nullptr; }

    /** Why it is not ready, or why a write failed. */
    FailureReason whyFailed() const;

    /** Appends count frames of block from its frame first. */
    bool write (const juce::AudioBuffer<float>& block, int first, int count);

    /** The finished file as a reader that owns it; nothing unless it holds frames frames. */
    std::shared_ptr<juce::AudioFormatReader> readBack (juce::int64 frames);

    std::shared_ptr<ScratchFile> file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool handedOver = false;
    bool hadRoom = false;
    juce::FileOutputStream* stream = nullptr;   // the writer's
};

/** Frames decoded or mixed at a time on the way into a scratch copy. */
constexpr int scratchBlockFrames = 1 << 15;
