#include "formats/AudioReaders.h"
#include "formats/AudioContainer.h"
#include "formats/FiniteSamples.h"
#include "formats/FlacReader.h"
#include "library/RegularFile.h"

namespace
{
    constexpr int maximumChannels = 64;

    // A header that claims far more audio than its body could hold (a few
    // kilobytes announcing gigabytes) would make us allocate, and decode
    // silence, for nothing. Uncompressed audio cannot expand much; compressed
    // audio can: pure digital silence decodes to about 2000 times its size
    // from FLAC and 3200 times from Ogg Vorbis, so those get a far larger
    // ratio.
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
    // container we accepted, FLAC only ours; every other format is tried by
    // its own reader.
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

        // FLAC is read by our own reader, which seeks past 2 GiB.
        if (startsAsFlac (*stream))
            return createFlacReader (std::move (stream));

        for (auto* format : formats)
        {
            if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr
                 || dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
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

    return readingFiniteSamples (std::move (reader));
}

std::unique_ptr<juce::AudioFormatReader> readerForBytes (juce::AudioFormatManager& formats, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return {};

    return readerForStream (formats, std::make_unique<juce::MemoryInputStream> (bytes, false));
}

bool readsFramesWhereTheyLie (const juce::AudioFormatReader& reader)
{
    return ! isCompressed (reader) || reader.getFormatName() == juce::FlacAudioFormat().getFormatName();
}

std::unique_ptr<juce::AudioFormatReader> readerForFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto stream = openRegularFile (file);

    if (stream == nullptr)
        return {};

    return readingFiniteSamples (createReader (formats, std::move (stream)));
}
