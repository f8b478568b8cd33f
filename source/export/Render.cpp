#include "export/Render.h"
#include "export/AudioContainer.h"
#include "export/LargeBuffers.h"
#include "library/AcceptedAddress.h"
#include "library/LibraryFolder.h"
#include "library/RegularFile.h"
#include "plugin/RunningJobs.h"

namespace
{
    constexpr double halfPi = 1.5707963267948966;
    constexpr int maximumChannels = 64;
    constexpr juce::int64 maximumDecodedBytes = (juce::int64) 4 << 30;

    // A header that claims far more audio than its body could hold (a few
    // kilobytes announcing gigabytes) would make us allocate, and decode
    // silence, for nothing. Uncompressed audio cannot expand much; compressed
    // audio can: pure digital silence decodes to about 2000 times its size
    // from FLAC and 3200 times from Ogg Vorbis, so those get a far larger
    // ratio, and their buffers grow as they decode rather than at once.
    constexpr juce::int64 maximumExpansion = 64;
    constexpr juce::int64 maximumCompressedExpansion = 8192;
    constexpr juce::int64 expansionAllowance = 16 << 20;

    bool isCompressed (const juce::AudioFormatReader& reader)
    {
        const auto format = reader.getFormatName();
        return format != juce::WavAudioFormat().getFormatName() && format != juce::AiffAudioFormat().getFormatName();
    }

    // What the reader's whole content takes as floats; nothing when that
    // does not even fit in 63 bits.
    std::optional<juce::int64> decodedBytes (const juce::AudioFormatReader& reader)
    {
        if (const auto samples = checkedMultiply (reader.lengthInSamples, (juce::int64) reader.numChannels))
            return checkedMultiply (*samples, (juce::int64) sizeof (float));

        return {};
    }

    // WAV and AIFF reach their readers only as the canonical file of a
    // container we accepted; every other format is tried by its own reader.
    std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats,
                                                           std::unique_ptr<juce::InputStream> stream)
    {
        const auto container = parseAudioContainer (*stream);

        if (container.verdict == AudioContainer::Verdict::refused)
            return {};

        if (container.verdict == AudioContainer::Verdict::accepted)
        {
            const auto isWav = container.kind == AudioContainer::Kind::wav;
            auto canonical = canonicalStream (container, std::move (stream));
            auto* canonicalPointer = canonical.get();
            std::unique_ptr<juce::AudioFormatReader> reader (isWav ? juce::WavAudioFormat().createReaderFor (canonicalPointer, false)
                                                                   : juce::AiffAudioFormat().createReaderFor (canonicalPointer, false));
            if (reader != nullptr)
                canonical.release();

            return reader;
        }

        for (auto* format : formats)
        {
            if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr)
                continue;

            stream->setPosition (0);

            if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (stream.get(), false) })
            {
                stream.release();
                return reader;
            }
        }

        return {};
    }

    // Rounds to the nearest integer, ties to even, and limits the result
    // before it becomes a sample index.
    int roundedSampleIndex (double seconds, double sampleRate, int lowest, int highest)
    {
        return (int) juce::jlimit ((double) lowest, (double) highest, std::nearbyint (seconds * sampleRate));
    }

    bool addIntoMix (RenderedAudio& mix, const juce::AudioBuffer<float>& source)
    {
        const auto channels = juce::jmax (mix.samples.getNumChannels(), source.getNumChannels());
        const auto length = juce::jmax (mix.samples.getNumSamples(), source.getNumSamples());

        if (channels != mix.samples.getNumChannels() || length != mix.samples.getNumSamples())
        {
            const auto before = mix.memory.bytes();

            if (! mix.memory.growTo (before + bytesOfSamples (channels, length)))
                return false;

            juce::AudioBuffer<float> grown (channels, length);
            grown.clear();
            for (int c = 0; c < mix.samples.getNumChannels(); ++c)
                grown.copyFrom (c, 0, mix.samples, c, 0, mix.samples.getNumSamples());
            mix.samples = std::move (grown);
            mix.memory.shrinkTo (bytesOfSamples (channels, length));
        }

        for (int c = 0; c < channels; ++c)
            mix.samples.addFrom (c, 0, source, juce::jmin (c, source.getNumChannels() - 1), 0, source.getNumSamples());

        return true;
    }
}

juce::int64 bytesOfSamples (int channels, int length)
{
    return (juce::int64) juce::jmax (0, channels) * juce::jmax (0, length) * (juce::int64) sizeof (float);
}

void registerReadableFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

std::unique_ptr<juce::AudioFormatReader> readerForStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream)
{
    const auto streamLength = stream != nullptr ? stream->getTotalLength() : 0;

    if (streamLength <= 0)
        return {};

    auto reader = createReader (formats, std::move (stream));

    if (reader == nullptr)
        return {};

    const auto ratio = isCompressed (*reader) ? maximumCompressedExpansion : maximumExpansion;
    const auto limit = checkedMultiply (streamLength, ratio).value_or (std::numeric_limits<juce::int64>::max() / 2) + expansionAllowance;
    const auto decoded = decodedBytes (*reader);

    if (reader->numChannels == 0 || reader->numChannels > (unsigned int) maximumChannels || reader->lengthInSamples < 0
         || ! decoded.has_value() || *decoded > limit)
        return {};

    return reader;
}

std::unique_ptr<juce::AudioFormatReader> readerForBytes (juce::AudioFormatManager& formats, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return {};

    auto reader = readerForStream (formats, std::make_unique<juce::MemoryInputStream> (bytes, false));

    // Held whole in memory, a source must fit in what one buffer may take.
    if (reader != nullptr && decodedBytes (*reader).value_or (maximumDecodedBytes + 1) > maximumDecodedBytes)
        return {};

    return reader;
}

bool readsFramesWhereTheyLie (const juce::AudioFormatReader& reader)
{
    return ! isCompressed (reader) || reader.getFormatName() == juce::FlacAudioFormat().getFormatName();
}

bool readWholeSource (std::unique_ptr<juce::AudioFormatReader> reader, juce::AudioBuffer<float>& destination,
                      double& sampleRate, MemoryClaim& memory)
{
    return reader != nullptr && readWholeSource (*reader, destination, sampleRate, memory);
}

bool readWholeSource (juce::AudioFormatReader& source, juce::AudioBuffer<float>& destination,
                      double& sampleRate, MemoryClaim& memory)
{
    auto* reader = &source;

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0
        || reader->lengthInSamples > std::numeric_limits<int>::max()
        || reader->numChannels > (unsigned int) maximumChannels)
        return false;

    const auto length = (int) reader->lengthInSamples;
    const auto channels = (int) reader->numChannels;

    // In blocks, so that a job asked to stop does not decode to the end first.
    // A compressed source's buffer grows as it decodes, by half each time.
    constexpr int blockLength = 1 << 18;
    auto capacity = isCompressed (*reader) ? juce::jmin (length, 1 << 22) : length;

    const auto giveUp = [&]
    {
        destination.setSize (0, 0);
        memory.shrinkTo (0);
        return false;
    };

    if (! memory.growTo (bytesOfSamples (channels, capacity)))
        return giveUp();

    destination.setSize (channels, capacity);
    adviseHugePages (destination);

    for (int start = 0; start < length; start += blockLength)
    {
        const auto count = juce::jmin (blockLength, length - start);

        if (start + count > capacity)
        {
            // The old samples and the grown buffer exist together while they are copied.
            const auto grown = (int) juce::jmin ((juce::int64) length, juce::jmax ((juce::int64) start + count, (juce::int64) capacity * 3 / 2));

            if (! memory.growTo (bytesOfSamples (channels, capacity) + bytesOfSamples (channels, grown)))
                return giveUp();

            capacity = grown;
            destination.setSize (channels, capacity, true, false, false);
            memory.shrinkTo (bytesOfSamples (channels, capacity));
        }

        if (RunningJobs::shouldStop() || ! reader->read (&destination, start, count, start, true, true))
            return giveUp();
    }

    sampleRate = reader->sampleRate;
    return true;
}

std::unique_ptr<juce::AudioFormatReader> readerForFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto stream = openRegularFile (file);

    if (stream == nullptr)
        return {};

    return createReader (formats, std::move (stream));
}

RenderedAudio mixSources (const juce::StringArray& addresses, const std::function<RenderedAudio (const juce::String&)>& decode)
{
    RenderedAudio mix;

    for (const auto& address : addresses)
    {
        // Each source is fetched, decoded and released before the next one.
        auto source = decode (address);

        // A mix without a source that only gave way for another job would be
        // a wrong result: the whole mix runs again in its turn.
        if (! source.loaded && jobMemory().callerGaveWay())
            return {};

        if (! source.loaded)
            continue;

        if (! mix.loaded)
        {
            mix.loaded = true;
            mix.sampleRate = source.sampleRate;
        }
        else if (std::abs (source.sampleRate - mix.sampleRate) > 0.5)
        {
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

    if (peak > 0.999f)
        mix.samples.applyGain (0.999f / peak);

    return mix;
}

void selectRegion (juce::AudioBuffer<float>& samples, double sampleRate, double start, double end)
{
    const auto total = samples.getNumSamples();
    const auto first = roundedSampleIndex (start, sampleRate, 0, total - 1);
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
    const auto fadeOutLength = roundedSampleIndex (fadeOut, sampleRate, 0, length - fadeInLength);

    const auto gainsFor = [] (int fadeLength)
    {
        std::vector<float> gains ((size_t) fadeLength);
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
    adviseHugePages (output);

    for (int c = 0; c < samples.getNumChannels(); ++c)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        interpolator.process (rate, samples.getReadPointer (c), output.getWritePointer (c), outputLength, inputLength, 0);
    }

    samples = std::move (output);
    return true;
}

bool applyEdits (RenderedAudio& audio, const ExportJob& job)
{
    auto& samples = audio.samples;

    selectRegion (samples, audio.sampleRate, job.start, job.end);

    if (job.reverse)
        samples.reverse (0, samples.getNumSamples());

    applyFades (samples, audio.sampleRate, job.fadeIn, job.fadeOut);

    if (job.mono)
        foldToMono (samples);

    // The source (still as large as it was decoded: a region or mono keeps its
    // allocation) and its new speed exist together while it is resampled.
    if (std::abs (job.rate - 1.0) > 0.000001)
    {
        const auto channels = samples.getNumChannels();
        const auto outputLength = speedChangedLength (samples.getNumSamples(), job.rate);

        if (outputLength == 0
             || ! audio.memory.growTo (audio.memory.bytes() + bytesOfSamples (channels, outputLength))
             || ! changeSpeed (samples, job.rate))
            return false;

        audio.memory.shrinkTo (bytesOfSamples (channels, samples.getNumSamples()));
    }

    if (std::abs (job.gain - 1.0f) > 0.000001f)
        samples.applyGain (job.gain);

    return true;
}
