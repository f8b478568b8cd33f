/*
 * Decodes a source from frame 0 in blocks, writes the part inside the planned region to a
 * FloatScratch, and returns that copy as the opened source. A failure on the way returns an
 * unusable source with its reason, and the scratch file goes with the local record.
 */
#include "jobs/DecodedRegion.h"
#include "jobs/FloatScratch.h"
#include "jobs/RunningJobs.h"

OpenedSource decodeRegionIntoScratch (const ExportJob& job, std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed)
{
    const auto channels = (int) reader->numChannels;
    const auto plan = planRender (job, reader->lengthInSamples, channels, reader->sampleRate);
    FloatScratch scratch (reader->sampleRate, channels, plan.length);

    if (! scratch.isReady())
        return OpenedSource::unusable (scratch.whyFailed());

    juce::AudioBuffer<float> block (channels, scratchBlockFrames);

    // With plan.first 40000 and plan.length 10000, the first block of 32768 frames is skipped
    // whole; the second reads 17232, skips 7232 and writes 10000.
    for (juce::int64 position = 0; position < plan.first + plan.length; position += scratchBlockFrames)
    {
        const auto count = (int) juce::jmin ((juce::int64) scratchBlockFrames, plan.first + plan.length - position);

        // The source's own reason, when it has one, comes from the caller.
        if (RunningJobs::shouldStop() || ! reader->read (&block, 0, count, position, true, true) || (failed != nullptr && failed()))
            return OpenedSource::unusable (RunningJobs::shouldStop() ? FailureReason::cancelled : FailureReason::notAudio);

        // Only the region's frames are kept.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first - position);

        if (! scratch.write (block, skip, count - skip))
            return OpenedSource::unusable (scratch.whyFailed());
    }

    const auto copy = scratch.readBack (plan.length);

    if (copy == nullptr)
        return OpenedSource::unusable (FailureReason::writeFailed);

    // Frame 0 of the copy is frame plan.first of the source, hence the offset; the length given is
    // still the whole source's.
    return { reader->lengthInSamples, channels, reader->sampleRate, framesOfReader (copy, {}, plan.first), {}, {} };
}
