/*
 * Makes NaN and infinite samples 0, in a buffer or behind a reader. The wrapper lets the reader it
 * owns fill the caller's buffers, then runs the buffer function over the range just filled. A null
 * reader, or one of integer samples, is handed back unwrapped.
 */
#include "formats/FiniteSamples.h"

#include <cmath>

int zeroNonFiniteSamples (float* samples, int count)
{
    auto replaced = 0;

    for (int i = 0; i < count; ++i)
    {
        if (! std::isfinite (samples[i]))
        {
            samples[i] = 0.0f;
            ++replaced;
        }
    }

    return replaced;
}

namespace
{
    // Reads through the reader it owns, as the framework's subsection reader
    // does, and replaces what is not a number in what it gave.
    class FiniteSampleReader  : public juce::AudioFormatReader
    {
    public:
        // The base gets no stream, as the wrapped reader keeps its own. Bases are built before
        // members, so the name is fetched before the pointer is moved from.
        explicit FiniteSampleReader (std::unique_ptr<juce::AudioFormatReader> readerToWrap)
            : AudioFormatReader (nullptr, readerToWrap->getFormatName()), source (std::move (readerToWrap))
        {
            sampleRate = source->sampleRate;
            bitsPerSample = source->bitsPerSample;
            lengthInSamples = source->lengthInSamples;
            numChannels = source->numChannels;
            usesFloatingPointData = source->usesFloatingPointData;
            metadataValues = source->metadataValues;
        }

        bool readSamples (int* const* destinations, int destinationChannels, int startOffset, juce::int64 start, int count) override
        {
            if (! source->readSamples (destinations, destinationChannels, startOffset, start, count))
                return false;

            // A floating point reader puts float bits in these int buffers, hence the cast. A null
            // destination is a channel the caller skipped.
            for (int c = 0; c < destinationChannels; ++c)
                if (destinations[c] != nullptr)
                    zeroNonFiniteSamples (reinterpret_cast<float*> (destinations[c] + startOffset), count);

            return true;
        }

        juce::AudioChannelSet getChannelLayout() override  { return source->getChannelLayout(); }

    private:
        std::unique_ptr<juce::AudioFormatReader> source;
    };
}

std::unique_ptr<juce::AudioFormatReader> readingFiniteSamples (std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr || ! reader->usesFloatingPointData)
        return reader;

    return std::make_unique<FiniteSampleReader> (std::move (reader));
}
