#include "jobs/SourceMix.h"
#include "formats/FiniteSamples.h"
#include "jobs/FloatScratch.h"
#include "jobs/RunningJobs.h"

namespace
{
    struct MixInput
    {
        AddressReader source;
        int channelsSoFar = 0;    // the mix's channels once this source is added
    };

    // Adds one block of every source, in their order, as a whole-buffer mix
    // would: a source adds to the channels the mix has once it is in, each
    // from its own channel or its last one.
    bool mixBlock (std::vector<MixInput>& inputs, juce::int64 start, int count,
                   juce::AudioBuffer<float>& sum, juce::AudioBuffer<float>& block, JobFailure& failure)
    {
        sum.clear();

        for (auto& input : inputs)
        {
            auto& reader = *input.source.reader;
            const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, reader.lengthInSamples - start);

            if (available == 0)
                continue;

            block.setSize ((int) reader.numChannels, available, false, false, true);

            if (RunningJobs::shouldStop() || ! reader.read (&block, 0, available, start, true, true) || input.source.failed())
            {
                failure = RunningJobs::shouldStop() ? JobFailure { FailureReason::cancelled, 0 } : input.source.whyFailed();
                return false;
            }

            for (int c = 0; c < input.channelsSoFar; ++c)
                sum.addFrom (c, 0, block, juce::jmin (c, block.getNumChannels() - 1), 0, available);
        }

        // Finite sources near the float's limit can sum to an infinity.
        for (int c = 0; c < sum.getNumChannels(); ++c)
            zeroNonFiniteSamples (sum.getWritePointer (c), count);

        return true;
    }
}

// The sources are read together, a block at a time: the sum's peak is
// found over its whole length, and the region's frames are kept in a
// scratch file, to be scaled down on reading when the sum would clip.
OpenedSource openMix (const ExportJob& job, juce::AudioFormatManager& formats)
{
    if (job.mix.size() > maximumMixSources)
        return OpenedSource::unusable (FailureReason::tooManySources);

    std::vector<MixInput> inputs;
    JobFailure firstFailure;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    int channels = 0;

    for (const auto& address : job.mix)
    {
        auto source = openAddressReader (address, formats, true);

        if (source.reader == nullptr || source.reader->lengthInSamples <= 0)
        {
            firstFailure = firstKnown (firstFailure, source.reader == nullptr ? source.failure : JobFailure { FailureReason::notAudio, 0 });
            continue;
        }

        if (inputs.empty())
            sampleRate = source.reader->sampleRate;
        else if (std::abs (source.reader->sampleRate - sampleRate) > 0.5)
            continue;

        length = juce::jmax (length, source.reader->lengthInSamples);
        channels = juce::jmax (channels, (int) source.reader->numChannels);
        inputs.push_back ({ std::move (source), channels });
    }

    if (inputs.empty())
        return OpenedSource::unusable (firstKnown (firstFailure, { FailureReason::noSource, 0 }));

    const auto plan = planRender (job, length, channels, sampleRate);

    FloatScratch scratch (sampleRate, channels, plan.length);

    if (! scratch.isReady())
        return OpenedSource::unusable (scratch.whyFailed());

    auto peak = 0.0f;
    juce::AudioBuffer<float> sum (channels, scratchBlockFrames), block;

    for (juce::int64 position = 0; position < length; position += scratchBlockFrames)
    {
        const auto count = (int) juce::jmin ((juce::int64) scratchBlockFrames, length - position);

        if (JobFailure failure; ! mixBlock (inputs, position, count, sum, block, failure))
            return OpenedSource::unusable (firstKnown (failure, { FailureReason::notAudio, 0 }));

        for (int c = 0; c < channels; ++c)
            peak = juce::jmax (peak, sum.getMagnitude (c, 0, count));

        const auto first = juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first - position);
        const auto last = juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first + plan.length - position);

        if (! scratch.write (sum, (int) first, (int) (last - first)))
            return OpenedSource::unusable (scratch.whyFailed());
    }

    inputs.clear();
    const auto copy = scratch.readBack (plan.length);

    if (copy == nullptr)
        return OpenedSource::unusable (FailureReason::writeFailed);

    const auto gain = peak > 0.999f ? 0.999f / peak : 1.0f;
    const auto frames = framesOfReader (copy, {}, plan.first);

    return { length, channels, sampleRate, [frames, gain] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
    {
        if (! frames (start, count, destination))
            return false;

        if (gain != 1.0f)
            destination.applyGain (0, count, gain);

        return true;
    }, {}, {} };
}
