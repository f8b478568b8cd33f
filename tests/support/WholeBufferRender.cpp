/*
 * Decodes whole sources into memory, sums them into one mix and runs a job's edits over it. The
 * audio travels in a RenderedAudio: mixSources fills one, and applyEdits takes it through each
 * step in turn. Region, fades and mono work inside the buffer they are given, while the changes of
 * speed and sample rate build a new buffer and move it in. The order matters, since the job's
 * times become sample indices at the source's own rate.
 */
#include "support/WholeBufferRender.h"
#include "export/ExportJob.h"
#include "export/RateChange.h"

#include <soxr.h>

// Today's renderer kept as it was written for whole buffers: the reference
// the block renderer must equal, sample for sample.
namespace
{
    constexpr double halfPi = 1.5707963267948966;
    constexpr int maximumChannels = 64;

    // Rounds to the nearest integer, ties to even, and limits the result
    // before it becomes a sample index.
    int roundedSampleIndex (double seconds, double sampleRate, int lowest, int highest)
    {
        // Limited while still a double, because converting a double beyond int's range is
        // undefined: 1e9 seconds at 48000 Hz would be sample 4.8e13, and comes out as highest.
        return (int) juce::jlimit ((double) lowest, (double) highest, std::nearbyint (seconds * sampleRate));
    }

    bool addIntoMix (RenderedAudio& mix, const juce::AudioBuffer<float>& source)
    {
        const auto channels = juce::jmax (mix.samples.getNumChannels(), source.getNumChannels());
        const auto length = juce::jmax (mix.samples.getNumSamples(), source.getNumSamples());

        if (channels != mix.samples.getNumChannels() || length != mix.samples.getNumSamples())
        {
            juce::AudioBuffer<float> grown (channels, length);
            // A new AudioBuffer's samples are undefined, and whatever lies beyond the old mix must
            // be silent before the source is added.
            grown.clear();
            for (int c = 0; c < mix.samples.getNumChannels(); ++c)
                grown.copyFrom (c, 0, mix.samples, c, 0, mix.samples.getNumSamples());
            mix.samples = std::move (grown);
        }

        // A source with fewer channels than the mix repeats its last one, so mono goes into both
        // sides of a mix that is already stereo.
        for (int c = 0; c < channels; ++c)
            mix.samples.addFrom (c, 0, source, juce::jmin (c, source.getNumChannels() - 1), 0, source.getNumSamples());

        return true;
    }
}


// Takes ownership, so the reader is gone when this returns.
bool readWholeSource (std::unique_ptr<juce::AudioFormatReader> reader, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    return reader != nullptr && readWholeSource (*reader, destination, sampleRate);
}

bool readWholeSource (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    // Checked before the length is narrowed to int and memory is allocated. A read that fails
    // later leaves destination resized and perhaps partly filled, with sampleRate unchanged.
    if (reader.lengthInSamples <= 0 || reader.numChannels == 0
        || reader.lengthInSamples > std::numeric_limits<int>::max()
        || reader.numChannels > (unsigned int) maximumChannels)
        return false;

    const auto length = (int) reader.lengthInSamples;
    destination.setSize ((int) reader.numChannels, length);

    // In blocks, as a job reads.
    constexpr int blockLength = 1 << 16;

    // The last block is cut to what remains: 100000 samples are read as 65536 and then 34464.
    for (int start = 0; start < length; start += blockLength)
        if (! reader.read (&destination, start, juce::jmin (blockLength, length - start), start, true, true))
            return false;

    sampleRate = reader.sampleRate;
    return true;
}

RenderedAudio mixSources (const juce::StringArray& addresses, const std::function<RenderedAudio (const juce::String&)>& decode)
{
    RenderedAudio mix;

    for (const auto& address : addresses)
    {
        // Each source is fetched, decoded and released before the next one.
        auto source = decode (address);

        if (! source.loaded)
            continue;

        if (! mix.loaded)
        {
            mix.loaded = true;
            mix.sampleRate = source.sampleRate;
        }
        else if (std::abs (source.sampleRate - mix.sampleRate) > 0.5)
        {
            // Nothing is resampled here: a 48000 Hz source is left out of a 44100 Hz mix, while a
            // difference of up to half a hertz counts as the same rate.
            continue;
        }

        if (! addIntoMix (mix, source.samples))
            return {};
    }

    const auto peak = [&mix]
    {
        auto largest = 0.0f;
        for (int c = 0; c < mix.samples.getNumChannels(); ++c)
            largest = juce::jmax (largest, mix.samples.getMagnitude (c, 0, mix.samples.getNumSamples()));
        return largest;
    }();

    // One gain for the finished sum keeps the balance between sources and channels: a peak of 1.5
    // gives a gain of 0.666.
    if (peak > 0.999f)
        mix.samples.applyGain (0.999f / peak);

    return mix;
}

void selectRegion (juce::AudioBuffer<float>& samples, double sampleRate, double start, double end)
{
    const auto total = samples.getNumSamples();
    // With 100 samples at 10 Hz, 2 s to 5 s gives first 20, last 50 and length 30. The limits keep
    // at least one sample of a buffer that is not empty.
    const auto first = roundedSampleIndex (start, sampleRate, 0, total - 1);
    // An end at or before the start selects everything up to the end of the source.
    const auto last = end > start ? roundedSampleIndex (end, sampleRate, first + 1, total) : total;
    const auto length = juce::jlimit (first + 1, total, last) - first;

    if (first == 0 && length == total)
        return;

    // Moved down in place: no second copy of a long source.
    for (int c = 0; c < samples.getNumChannels(); ++c)
        std::memmove (samples.getWritePointer (c), samples.getReadPointer (c, first), sizeof (float) * (size_t) length);

    samples.setSize (samples.getNumChannels(), length, true, false, true);
}

void applyFades (juce::AudioBuffer<float>& samples, double sampleRate, double fadeIn, double fadeOut)
{
    const auto length = samples.getNumSamples();
    const auto fadeInLength = roundedSampleIndex (fadeIn, sampleRate, 0, length);
    // The fade-out gets only what the fade-in leaves, so the two never overlap: in 100 samples, a
    // fade-in of 80 cuts a fade-out of 50 to 20.
    const auto fadeOutLength = roundedSampleIndex (fadeOut, sampleRate, 0, length - fadeInLength);

    const auto gainsFor = [] (int fadeLength)
    {
        std::vector<float> gains ((size_t) fadeLength);
        // A quarter sine that stops just short of 1: four samples give 0, 0.383, 0.707 and 0.924.
        // A length of zero skips the loop and with it the division.
        for (int j = 0; j < fadeLength; ++j)
            gains[(size_t) j] = (float) std::sin (((double) j / (double) fadeLength) * halfPi);
        return gains;
    };

    const auto inGains = gainsFor (fadeInLength);
    const auto outGains = gainsFor (fadeOutLength);

    for (int c = 0; c < samples.getNumChannels(); ++c)
    {
        auto* data = samples.getWritePointer (c);

        for (int j = 0; j < fadeInLength; ++j)
            data[j] *= inGains[(size_t) j];

        // Walks back from the end with the same rising curve, so a fade-out's final sample is
        // silent.
        for (int j = 0; j < fadeOutLength; ++j)
            data[length - 1 - j] *= outGains[(size_t) j];
    }
}

void foldToMono (juce::AudioBuffer<float>& samples)
{
    const auto channels = samples.getNumChannels();

    if (channels <= 1)
        return;

    const auto share = 1.0f / (float) channels;
    const auto length = samples.getNumSamples();
    auto* sum = samples.getWritePointer (0);

    // Channel 0 is also the accumulator, so it must be scaled before the others are added. The
    // result is the mean: 0.8 and 0.4 give 0.6.
    juce::FloatVectorOperations::multiply (sum, share, length);
    for (int c = 1; c < channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (sum, samples.getReadPointer (c), share, length);

    samples.setSize (1, length, true, false, true);
}

int speedChangedLength (int inputLength, double rate)
{
    const auto wantedLength = std::floor ((double) inputLength / rate);

    // A long source slowed down could outgrow a 32-bit sample count.
    if (wantedLength > (double) std::numeric_limits<int>::max())
        return 0;

    // Zero is kept for a result that is too long, so very short ones are raised to 1: one sample
    // at rate 2 would otherwise round down to zero.
    return juce::jmax (1, (int) wantedLength);
}

bool changeSpeed (juce::AudioBuffer<float>& samples, double rate)
{
    if (std::abs (rate - 1.0) <= 0.000001)
        return true;

    const auto inputLength = samples.getNumSamples();
    const auto outputLength = speedChangedLength (inputLength, rate);

    if (outputLength == 0)
        return false;

    juce::AudioBuffer<float> output (samples.getNumChannels(), outputLength);

    for (int c = 0; c < samples.getNumChannels(); ++c)
    {
        // An interpolator remembers the last samples it was fed, so each channel needs its own.
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        interpolator.process (rate, samples.getReadPointer (c), output.getWritePointer (c), outputLength, inputLength, 0);
    }

    samples = std::move (output);
    return true;
}

bool changeSampleRate (RenderedAudio& audio, double outputRate)
{
    const auto channels = audio.samples.getNumChannels();
    const auto inputLength = (size_t) audio.samples.getNumSamples();
    // The split format takes one pointer per channel, which is how AudioBuffer lays out its
    // samples.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (rateChangeRecipe(), 0);
    auto* resampler = soxr_create (audio.sampleRate, outputRate, (unsigned int) channels, nullptr, &io, &quality, nullptr);

    if (resampler == nullptr)
        return false;

    // Room for the whole output and more, so the one call takes all input.
    const auto room = (size_t) std::ceil ((double) inputLength * outputRate / audio.sampleRate) + 4096;
    juce::AudioBuffer<float> output (channels, (int) room);
    std::vector<const float*> in;
    std::vector<float*> out;

    for (int c = 0; c < channels; ++c)
        in.push_back (audio.samples.getReadPointer (c));

    size_t taken = 0, total = 0;
    auto ok = true;

    // The first turn hands over the whole input. Later turns pass null, which tells soxr that the
    // input has ended, and collect what it still holds until a turn yields nothing.
    for (auto ended = false;; ended = true)
    {
        out.clear();
        for (int c = 0; c < channels; ++c)
            out.push_back (output.getWritePointer (c, (int) total));

        size_t consumed = 0, produced = 0;
        ok = soxr_process (resampler, ended ? nullptr : in.data(), ended ? 0 : inputLength, &consumed,
                           out.data(), room - total, &produced) == nullptr && ok;
        taken += consumed;
        total += produced;

        if (! ok || (ended && produced == 0) || total == room)
            break;
    }

    soxr_delete (resampler);

    // A full buffer counts as failure, because more output may have been waiting. One second from
    // 44100 to 48000 Hz has room for 52096 samples. The audio is replaced only after this check,
    // so a failure leaves it as it was.
    if (! ok || taken != inputLength || total == room)
        return false;

    output.setSize (channels, (int) total, true, false, true);
    audio.samples = std::move (output);
    audio.sampleRate = outputRate;
    return true;
}

bool applyEdits (RenderedAudio& audio, const ExportJob& job)
{
    auto& samples = audio.samples;

    selectRegion (samples, audio.sampleRate, job.start, job.end);

    if (job.reverse)
        samples.reverse (0, samples.getNumSamples());

    // Placed after the reversal, so the fade-in falls on what is heard first, and before the speed
    // change, so a one-second fade lasts half a second at rate 2.
    applyFades (samples, audio.sampleRate, job.fadeIn, job.fadeOut);

    if (job.mono)
        foldToMono (samples);

    // A failure from here on leaves the audio with the earlier edits already applied.
    if (! changeSpeed (samples, job.rate))
        return false;

    if (std::abs (job.gain - 1.0f) > 0.000001f)
        samples.applyGain (job.gain);

    // A job rate of zero or less keeps the source's rate.
    if (job.sampleRate > 0.0 && std::abs (job.sampleRate - audio.sampleRate) >= 0.5)
        return changeSampleRate (audio, job.sampleRate);

    return true;
}
