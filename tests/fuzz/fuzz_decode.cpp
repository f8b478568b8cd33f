// Downloaded bytes through the format set, as a save or an export reads them.
#include "formats/AudioReaders.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* formats = []
    {
        auto* f = new juce::AudioFormatManager();
        registerReadableFormats (*f);
        return f;
    }();

    // Every frame, a block at a time, as a job reads them.
    const juce::MemoryBlock bytes (data, size);

    if (auto reader = readerForBytes (*formats, bytes))
    {
        juce::AudioBuffer<float> block ((int) reader->numChannels, 4096);

        for (juce::int64 start = 0; start < reader->lengthInSamples; start += 4096)
            if (! reader->read (&block, 0, (int) juce::jmin ((juce::int64) 4096, reader->lengthInSamples - start), start, true, true))
                break;

        // Then backwards, as a reversed region is read, every seek landing
        // where the forward pass left its record of frames; a block that
        // failed is asked for again, as the read-ahead does. A few blocks.
        auto start = (reader->lengthInSamples - 1) / 4096 * 4096;
        for (int blocks = 0; start >= 0 && blocks < 64; start -= 4096, ++blocks)
        {
            const auto count = (int) juce::jmin ((juce::int64) 4096, reader->lengthInSamples - start);
            if (! reader->read (&block, 0, count, start, true, true))
                reader->read (&block, 0, count, start, true, true);
        }
    }

    return 0;
}
