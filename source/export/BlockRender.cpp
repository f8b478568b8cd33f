#include "export/BlockRender.h"
#include "export/ExportJob.h"
#include "formats/FlacWriter.h"

namespace
{
    constexpr double halfPi = 1.5707963267948966;

    // Rounds to the nearest integer, ties to even, and limits the result
    // before it becomes a frame index.
    juce::int64 roundedFrameIndex (double seconds, double sampleRate, juce::int64 lowest, juce::int64 highest)
    {
        return (juce::int64) juce::jlimit ((double) lowest, (double) highest, std::nearbyint (seconds * sampleRate));
    }

    float fadeGain (juce::int64 step, juce::int64 fadeLength)
    {
        return (float) std::sin (((double) step / (double) fadeLength) * halfPi);
    }

    // A change of speed never leaves more than this much input unused
    // between blocks: the ratio is at most 4.
    constexpr int speedCarryFrames = 16;
}

RenderPlan planRender (const ExportJob& job, juce::int64 sourceLength, int sourceChannels, double sampleRate)
{
    RenderPlan plan;
    const auto total = juce::jmax ((juce::int64) 1, sourceLength);

    plan.first = roundedFrameIndex (job.start, sampleRate, 0, total - 1);
    const auto last = job.end > job.start ? roundedFrameIndex (job.end, sampleRate, plan.first + 1, total) : total;
    plan.length = juce::jlimit (plan.first + 1, total, last) - plan.first;

    plan.reverse = job.reverse;
    plan.fadeInLength = roundedFrameIndex (job.fadeIn, sampleRate, 0, plan.length);
    plan.fadeOutLength = roundedFrameIndex (job.fadeOut, sampleRate, 0, plan.length - plan.fadeInLength);

    plan.sourceChannels = sourceChannels;
    plan.mono = job.mono && sourceChannels > 1;

    plan.rate = job.rate;
    plan.changesSpeed = std::abs (job.rate - 1.0) > 0.000001;
    plan.lengthAtSourceRate = plan.changesSpeed ? juce::jmax ((juce::int64) 1, (juce::int64) std::floor ((double) plan.length / job.rate))
                                                : plan.length;

    plan.gain = job.gain;
    plan.changesGain = std::abs (job.gain - 1.0f) > 0.000001f;

    // The speed change keeps the source's rate; the rate asked for comes last.
    plan.sampleRate = sampleRate;
    // A FLAC's frames tell a rate above 65535 Hz in tens of hertz only.
    const auto asked = job.sampleRate > 0.0 ? job.sampleRate : sampleRate;
    const auto target = job.flac ? rateAFlacFrameTells (asked) : asked;
    plan.changesRate = target > 0.0 && sampleRate > 0.0 && std::abs (target - sampleRate) >= 0.5;
    plan.outputRate = plan.changesRate ? target : sampleRate;
    plan.outputLength = plan.changesRate
                          ? juce::jmax ((juce::int64) 1, (juce::int64) std::llround ((double) plan.lengthAtSourceRate * plan.outputRate / sampleRate))
                          : plan.lengthAtSourceRate;
    return plan;
}

SpeedBlock renderSpeedBlock (SpeedState& state, const float* input, int available, float* output, int wanted, double ratio)
{
    // Before each output the interpolator takes input until its position is
    // below 1, and the position then grows by the ratio: k outputs take at
    // most 1 + k * ratio inputs. So many are asked for as that bound allows,
    // and the interpolator tells what it took; the rest waits for more input.
    const auto produced = (int) juce::jmin ((double) wanted, std::floor (((double) available - 2.0) / ratio));

    if (produced <= 0)
        return {};

    const auto consumed = state.interpolator.process (ratio, input, output, produced);
    jassert (consumed <= available);
    return { consumed, produced };
}

SourceRead nthSourceRead (const RenderPlan& plan, int framesPerBlock, juce::int64 index)
{
    const auto done = index * framesPerBlock;
    const auto count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) framesPerBlock, plan.length - done);
    return { plan.reverse ? plan.first + plan.length - done - count : plan.first + done, count };
}

BlockRenderer::BlockRenderer (RenderPlan planToRender, SourceFrames read, int blockSize)
    : plan (planToRender), readSource (std::move (read)), framesPerBlock (juce::jmax (1, blockSize))
{
    sourceBlock.setSize (plan.sourceChannels, framesPerBlock);

    if (plan.changesSpeed)
    {
        edited.setSize (plan.sourceChannels, framesPerBlock + speedCarryFrames);
        speed.resize ((size_t) plan.outputChannels());
        for (auto& s : speed)
            s.interpolator.reset();
    }

    if (plan.changesRate)
    {
        rateChange = std::make_unique<RateChange> (plan.sampleRate, plan.outputRate, plan.outputChannels());
        atSourceRate.setSize (plan.outputChannels(), framesPerBlock);
    }
}

// The next frames of the region, in the order they are played, faded and
// folded, into channels of into from offset on. Past the region's end: silence.
int BlockRenderer::readEdited (juce::AudioBuffer<float>& into, int offset, int wanted)
{
    const auto count = (int) juce::jmin ((juce::int64) wanted, plan.length - regionDone);

    if (count <= 0)
    {
        for (int c = 0; c < into.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (into.getWritePointer (c, offset), wanted);
        return wanted;
    }

    const auto start = plan.reverse ? plan.first + plan.length - regionDone - count : plan.first + regionDone;
    sourceBlock.setSize (plan.sourceChannels, count, false, false, true);

    if (! readSource (start, count, sourceBlock))
        return -1;

    if (plan.reverse)
        sourceBlock.reverse (0, count);

    // Fades count in the region's own time: j is the frame's place in it.
    const auto fadeOutStart = plan.length - plan.fadeOutLength;

    for (int c = 0; c < plan.sourceChannels; ++c)
    {
        auto* data = sourceBlock.getWritePointer (c);

        for (auto j = regionDone; j < juce::jmin (regionDone + count, plan.fadeInLength); ++j)
            data[j - regionDone] *= fadeGain (j, plan.fadeInLength);

        for (auto j = juce::jmax (regionDone, fadeOutStart); j < regionDone + count; ++j)
            data[j - regionDone] *= fadeGain (plan.length - 1 - j, plan.fadeOutLength);
    }

    if (plan.mono)
    {
        const auto share = 1.0f / (float) plan.sourceChannels;
        auto* sum = into.getWritePointer (0, offset);

        juce::FloatVectorOperations::multiply (sum, sourceBlock.getReadPointer (0), share, count);
        for (int c = 1; c < plan.sourceChannels; ++c)
            juce::FloatVectorOperations::addWithMultiply (sum, sourceBlock.getReadPointer (c), share, count);
    }
    else
    {
        for (int c = 0; c < plan.sourceChannels; ++c)
            into.copyFrom (c, offset, sourceBlock, c, 0, count);
    }

    regionDone += count;
    return count;
}

int BlockRenderer::renderWithSpeed (juce::AudioBuffer<float>& output, int wanted)
{
    auto produced = 0;

    while (produced < wanted)
    {
        if (editedEnd - editedStart < speedCarryFrames)
        {
            // What the interpolator has not used yet moves to the front.
            const auto carried = editedEnd - editedStart;
            for (int c = 0; c < plan.outputChannels(); ++c)
                std::memmove (edited.getWritePointer (c), edited.getReadPointer (c, editedStart), sizeof (float) * (size_t) carried);

            const auto added = readEdited (edited, carried, framesPerBlock);

            if (added < 0)
                return -1;

            editedStart = 0;
            editedEnd = carried + added;
        }

        SpeedBlock block;
        for (int c = 0; c < plan.outputChannels(); ++c)
            block = renderSpeedBlock (speed[(size_t) c], edited.getReadPointer (c, editedStart), editedEnd - editedStart,
                                      output.getWritePointer (c, produced), wanted - produced, plan.rate);

        editedStart += block.consumed;
        produced += block.produced;
    }

    return produced;
}

int BlockRenderer::renderAtSourceRate (juce::AudioBuffer<float>& output)
{
    const auto wanted = (int) juce::jmin ((juce::int64) framesPerBlock, plan.lengthAtSourceRate - renderedAtSourceRate);

    if (wanted <= 0)
        return 0;

    int count = 0;

    if (plan.changesSpeed)
    {
        output.setSize (plan.outputChannels(), wanted, false, false, true);
        count = renderWithSpeed (output, wanted);
    }
    else
    {
        output.setSize (plan.sourceChannels, wanted, false, false, true);
        count = readEdited (output, 0, wanted);
        output.setSize (plan.outputChannels(), juce::jmax (0, count), true, false, true);
    }

    if (count < 0)
        return -1;

    if (plan.changesGain)
        output.applyGain (0, count, plan.gain);

    renderedAtSourceRate += count;
    return count;
}

int BlockRenderer::renderWithRateChange (juce::AudioBuffer<float>& output)
{
    const auto wanted = (int) juce::jmin ((juce::int64) framesPerBlock, plan.outputLength - rendered);

    if (wanted <= 0)
        return 0;

    if (! rateChange->isReady())
        return -1;

    if (ahead == nullptr)
        ahead = std::make_unique<RenderAhead> ([this] (juce::AudioBuffer<float>& block) { return renderAtSourceRate (block); });

    output.setSize (plan.outputChannels(), wanted, false, false, true);
    auto produced = 0;

    while (produced < wanted)
    {
        if (pendingStart == pendingEnd && ! sourceRateEnded)
        {
            const auto count = ahead->next (atSourceRate);

            if (count < 0)
                return -1;

            sourceRateEnded = count == 0;
            pendingStart = 0;
            pendingEnd = count;
        }

        const auto step = rateChange->process (sourceRateEnded ? nullptr : &atSourceRate, pendingStart, pendingEnd - pendingStart,
                                               output, produced, wanted - produced);

        // A resampler that takes nothing and gives nothing while it has input would never end.
        if (! step.ok || (! sourceRateEnded && step.consumed == 0 && step.produced == 0))
            return -1;

        pendingStart += step.consumed;
        produced += step.produced;

        // Drained before the planned length (by rounding): the rest is silence.
        if (sourceRateEnded && step.produced == 0)
        {
            for (int c = 0; c < output.getNumChannels(); ++c)
                juce::FloatVectorOperations::clear (output.getWritePointer (c, produced), wanted - produced);
            produced = wanted;
        }
    }

    rendered += produced;
    return produced;
}

int BlockRenderer::renderNext (juce::AudioBuffer<float>& output)
{
    if (plan.changesRate)
        return renderWithRateChange (output);

    const auto count = renderAtSourceRate (output);

    if (count > 0)
        rendered += count;

    return count;
}
