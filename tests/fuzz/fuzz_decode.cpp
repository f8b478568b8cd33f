// Downloaded bytes through the format set, as a save or an export reads them.
#include "export/Render.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* formats = []
    {
        auto* f = new juce::AudioFormatManager();
        registerReadableFormats (*f);
        return f;
    }();

    const juce::MemoryBlock bytes (data, size);
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    MemoryClaim memory;
    readWholeSource (readerForBytes (*formats, bytes), samples, sampleRate, memory);
    return 0;
}
