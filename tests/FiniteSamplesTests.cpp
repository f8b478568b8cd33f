// Decoded samples that are not numbers, where every source's samples enter
// the pipeline: they read as 0, and every finite sample as it was.
#include <gtest/gtest.h>
#include "formats/AudioReaders.h"
#include "formats/FiniteSamples.h"
#include "support/AudioFixtures.h"

#include <limits>

TEST (FiniteSamples, ZeroesWhatIsNoNumberAndKeepsEveryFiniteSample)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto biggest = std::numeric_limits<float>::max();
    constexpr auto tiniest = std::numeric_limits<float>::denorm_min();

    struct SampleCase { float sample, read; };
    const SampleCase cases[] = {
        { inf, 0.0f }, { -inf, 0.0f }, { nan, 0.0f }, { -nan, 0.0f },
        { std::numeric_limits<float>::signaling_NaN(), 0.0f },
        { 0.5f, 0.5f }, { -1.0f, -1.0f }, { 0.0f, 0.0f }, { 1.0e30f, 1.0e30f },
        { biggest, biggest }, { -biggest, -biggest }, { tiniest, tiniest },
    };

    for (const auto& c : cases)
    {
        auto sample = c.sample;
        EXPECT_EQ (zeroNonFiniteSamples (&sample, 1), std::isfinite (c.sample) ? 0 : 1) << c.sample;
        EXPECT_EQ (sample, c.read) << c.sample;
    }
}

// A float WAV with samples that are no numbers among finite ones, loud and
// quiet, read as a job reads it, from bytes and from a file.
TEST (FiniteSamples, AFloatSourceReadsItsNonNumbersAsZero)
{
    auto signal = rampSignal (2, 1000);
    signal.setSample (0, 10, std::numeric_limits<float>::infinity());
    signal.setSample (1, 20, -std::numeric_limits<float>::infinity());
    signal.setSample (0, 30, std::numeric_limits<float>::quiet_NaN());
    signal.setSample (1, 40, 1.0e30f);
    const auto bytes = encodeWav (signal, 44100.0, 32);

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    auto fromBytes = readerForBytes (formats, bytes);
    const juce::TemporaryFile file (".wav");
    auto fromFile = readerForFile (formats, writeBytesFile (file.getFile(), bytes));

    for (auto* reader : { fromBytes.get(), fromFile.get() })
    {
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->getFormatName(), juce::WavAudioFormat().getFormatName());
        EXPECT_TRUE (readsFramesWhereTheyLie (*reader));

        juce::AudioBuffer<float> read (2, 1000);
        ASSERT_TRUE (reader->read (&read, 0, 1000, 0, true, true));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
            {
                const auto wanted = std::isfinite (signal.getSample (c, i)) ? signal.getSample (c, i) : 0.0f;
                ASSERT_EQ (read.getSample (c, i), wanted) << "channel " << c << " frame " << i;
            }
    }
}
