/*
 * Feeds short synthetic signals through the edits and compares the results with values worked out
 * by hand or by a plain reference. The first tests take one edit at a time (region, fades, mono,
 * speed), then the order in which applyEdits runs them. Two tests on file headers follow, one for
 * headers that must be refused and one for headers that must be accepted. The last group takes
 * applyEdits on a whole buffer as the truth and requires planRender and BlockRenderer to reproduce
 * it exactly, block by block, with and without a second thread reading the source.
 */
#include <gtest/gtest.h>
#include "formats/AudioContainer.h"
#include "export/BlockRender.h"
#include "formats/AudioReaders.h"
#include "export/ExportJob.h"
#include "jobs/ReadAhead.h"
#include "support/WholeBufferRender.h"
#include "support/AudioFixtures.h"

#include <atomic>
#include <thread>

namespace
{
    // Each sample holds its own frame index, plus a half on channel 1, so a value read after an
    // edit tells which frame and channel it came from: 12000.5 is frame 12000 of channel 1. Floats
    // hold these values exactly at the lengths used here, which is why the tests can compare with
    // EXPECT_EQ.
    juce::AudioBuffer<float> indexSignal (int channels, int length)
    {
        juce::AudioBuffer<float> signal (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                signal.setSample (c, i, (float) i + 0.5f * (float) c);
        return signal;
    }

    // A quarter of a sine, with j counted from the silent edge: 0 at j = 0, about 0.707 halfway,
    // and just short of 1 at the last j. The length must not be zero; the loops that call this
    // don't run for a fade of no samples. It is worked out in double and rounded once, and the
    // tests expect the very same float from the code under test.
    float fadeGain (int j, int length)
    {
        return (float) std::sin (((double) j / (double) length) * 1.5707963267948966);
    }
}

TEST (Render, RegionRoundsTiesToEvenAndKeepsAtLeastOneSample)
{
    struct RegionCase { double rate, start, end; int first, length; const char* what; };
    // Times are in seconds, first and length in frames, and a length of 0 stands for "up to the
    // end", not for an empty region. In the last row, rounding halves upwards would start at 3 and
    // give one frame, where ties to even give frames 2 and 3.
    const RegionCase cases[] = {
        { 48000.0, 0.25,  0.75,  12000, 24000, "the middle half" },
        { 48000.0, 1.0,   0.5,   48000, 0,     "end before start runs to the end" },
        { 48000.0, -3.0,  1.0,   0,     48000, "negative start" },
        { 48000.0, 5.0,   0.0,   95999, 1,     "start past the end: the last sample" },
        { 48000.0, 0.5,   0.5,   24000, 72000, "equal start and end" },
        { 48000.0, 0.0,   10.0,  0,     96000, "end past the end" },
        { 1.0,     2.5,   3.5,   2,     2,     "ties go to even: 2.5 to 2 and 3.5 to 4" },
    };

    for (const auto& c : cases)
    {
        auto samples = indexSignal (2, 96000);
        selectRegion (samples, c.rate, c.start, c.end);
        // Turns the table's 0 into a real length: from 1.0 s at 48000 Hz, 96000 - 48000 leaves
        // 48000 frames.
        const auto expectedLength = c.length == 0 ? 96000 - c.first : c.length;

        ASSERT_EQ (samples.getNumSamples(), expectedLength) << c.what;
        // The first frame of one channel and the last of the other pin both ends of the region and
        // show that both channels were cut alike.
        EXPECT_EQ (samples.getSample (0, 0), (float) c.first) << c.what;
        EXPECT_EQ (samples.getSample (1, expectedLength - 1), (float) (c.first + expectedLength - 1) + 0.5f) << c.what;
    }
}

TEST (Render, FadesGiveTheFadeInPriorityAndFollowTheSineLaw)
{
    // The fades are in seconds and the lengths in samples at 1000 Hz, so 0.01 s is 10 samples.
    // With 0.6 s each, the fade-in takes 600 of the 1000 samples and the fade-out gets a full
    // curve over the remaining 400, not the first part of a 600-sample one.
    struct FadeCase { double fadeIn, fadeOut; int inLength, outLength; };
    const FadeCase cases[] = {
        { 0.01,  0.02,  10,   20  },
        { 2.0,   0.5,   1000, 0   },    // longer than the region: all fade-in, no fade-out
        { 0.6,   0.6,   600,  400 },    // fade-out cut to what is left
        { 0.0,   0.0,   0,    0   },
    };

    for (const auto& c : cases)
    {
        // With every input sample at 1, each output sample is the gain itself.
        auto samples = constantSignal (2, 1000, 1.0f);
        applyFades (samples, 1000.0, c.fadeIn, c.fadeOut);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int j = 0; j < c.inLength; ++j)
                ASSERT_EQ (samples.getSample (ch, j), fadeGain (j, c.inLength)) << j;
            // The fade-out mirrors the fade-in: j counts back from the last sample, 999, which is
            // silent.
            for (int j = 0; j < c.outLength; ++j)
                ASSERT_EQ (samples.getSample (ch, 999 - j), fadeGain (j, c.outLength)) << j;
            // Between the fades nothing may change. When the fade-in fills the region, this range
            // is empty.
            for (int i = c.inLength; i < 1000 - c.outLength; ++i)
                ASSERT_EQ (samples.getSample (ch, i), 1.0f) << i;
        }
    }
}

TEST (Render, ReverseComesBeforeTheFades)
{
    ExportJob job;
    job.reverse = true;
    job.fadeIn = 0.01;

    RenderedAudio audio { indexSignal (1, 1000), 1000.0, true };
    ASSERT_TRUE (applyEdits (audio, job));

    // The fade-in now shapes what was the end of the region.
    EXPECT_EQ (audio.samples.getSample (0, 0), 0.0f);
    // Reversed, position 5 holds source frame 999 - 5 = 994, and the fade-in of 0.01 s at 1000 Hz
    // covers 10 samples. Had the fade come first, it would have shaped the frames that end up
    // last, and this one would be a plain 994.
    EXPECT_EQ (audio.samples.getSample (0, 5), 994.0f * fadeGain (5, 10));
    // Zero because source frame 0 holds the value 0, not because anything fades here.
    EXPECT_EQ (audio.samples.getSample (0, 999), 0.0f);
    EXPECT_EQ (audio.samples.getSample (0, 500), 499.0f);
}

TEST (Render, MonoIsTheAverageOfTheChannels)
{
    auto equal = constantSignal (2, 100, 0.25f);
    // Equal channels tell an average from a sum, which would give 0.5.
    foldToMono (equal);
    ASSERT_EQ (equal.getNumChannels(), 1);
    EXPECT_EQ (equal.getSample (0, 50), 0.25f);

    auto opposite = constantSignal (2, 100, 0.5f);
    opposite.applyGain (1, 0, 100, -1.0f);
    foldToMono (opposite);
    EXPECT_EQ (opposite.getMagnitude (0, 0, 100), 0.0f);

    auto single = rampSignal (1, 100);
    const auto before = single;
    // A single channel has nothing to fold and must come through unchanged.
    foldToMono (single);
    EXPECT_EQ (single.getSample (0, 17), before.getSample (0, 17));
}

TEST (Render, SpeedChangesTheLengthWithTheLagrangeInterpolator)
{
    struct SpeedCase { int length; double rate; int expected; };
    // The new length is the old one divided by the rate, rounded down but at least 1: 1001 / 2
    // gives 500, and 3 / 4 gives 1 instead of 0. A rate of 1.0000005 counts as no change; dividing
    // by it would give 999 samples, not 1000.
    const SpeedCase cases[] = { { 1001, 2.0, 500 }, { 1000, 0.25, 4000 }, { 1000, 1.0000005, 1000 }, { 3, 4.0, 1 } };

    for (const auto& c : cases)
    {
        auto samples = rampSignal (2, c.length);
        const auto original = samples;
        ASSERT_TRUE (changeSpeed (samples, c.rate));
        ASSERT_EQ (samples.getNumSamples(), c.expected) << c.rate;

        // Where the speed counts as unchanged, the samples must be the original ones, not an
        // interpolated version of them.
        if (c.expected == c.length)
        {
            EXPECT_EQ (samples.getSample (1, 10), original.getSample (1, 10));
            continue;
        }

        juce::AudioBuffer<float> reference (1, c.expected);
        // The interpolator carries state from one call to the next, so the reference starts with a
        // new one for each case. The final 0 means no wrapping round: past the end of the input it
        // is fed silence.
        juce::LagrangeInterpolator interpolator;
        interpolator.process (c.rate, original.getReadPointer (1), reference.getWritePointer (0), c.expected, c.length, 0);
        for (int i = 0; i < c.expected; ++i)
            ASSERT_EQ (samples.getSample (1, i), reference.getSample (0, i)) << i;
    }
}

TEST (Render, FadesAreMeasuredBeforeTheSpeedChange)
{
    ExportJob job;
    job.fadeIn = 1.0;
    job.rate = 2.0;

    RenderedAudio audio { constantSignal (1, 4000, 1.0f), 1000.0, true };
    ASSERT_TRUE (applyEdits (audio, job));

    ASSERT_EQ (audio.samples.getNumSamples(), 2000);
    // The fade covers 1000 source samples, which at double speed become 500 output samples. Output
    // 300 comes from about source 600, where the gain is near 0.81.
    EXPECT_LT (audio.samples.getSample (0, 300), 0.85f);   // still fading after 0.3 s of output
    // This is the check that tells the order: a fade measured after the speed change would still
    // be at about 0.89 here.
    EXPECT_NEAR (audio.samples.getSample (0, 700), 1.0f, 1.0e-3f);   // done after 0.5 s
}

TEST (Render, GainZeroSilencesAndGainTwoGoesBeyondFullScale)
{
    for (const auto gain : { 0.0f, 2.0f })
    {
        ExportJob job;
        job.gain = gain;
        RenderedAudio audio { constantSignal (2, 100, 0.75f), 1000.0, true };
        ASSERT_TRUE (applyEdits (audio, job));
        EXPECT_EQ (audio.samples.getNumSamples(), 100);
        // At gain 2 the sample becomes 1.5, so the edits must not clip to full scale.
        EXPECT_EQ (audio.samples.getSample (1, 99), 0.75f * gain);
    }
}

// Headers that once killed the process (a division of INT_MIN by -1) or made
// a reader advance by zero frames forever. Reading them must simply fail.
TEST (Render, RefusesHeadersTheReadersCannotStepThrough)
{
    const auto hostile = juce::File (KELO_TEST_FIXTURES).getChildFile ("hostile");
    juce::AudioFormatManager formats;
    registerReadableFormats (formats);

    for (const auto* name : { "wav-divides-int-min.wav", "wav-zero-frames-per-step.wav", "aiff-32767-bit.aiff" })
    {
        const auto file = hostile.getChildFile (name);
        juce::MemoryBlock bytes;
        // Without this check a missing fixture would pass for a refused one.
        ASSERT_TRUE (file.loadFileAsData (bytes)) << name;

        juce::MemoryInputStream stream (bytes, false);
        // The header check and both ways to get a reader, from memory and from a file, must each
        // refuse, so that no route gets round the others.
        EXPECT_EQ (parseAudioContainer (stream).verdict, AudioContainer::Verdict::refused) << name;
        EXPECT_EQ (readerForBytes (formats, bytes), nullptr) << name;
        EXPECT_EQ (readerForFile (formats, file), nullptr) << name;
    }
}

// The counterpart of the test above: a check strict enough to stop bad headers must still let
// ordinary files through, and their samples must be readable to the end.
TEST (Render, AcceptsEveryHeaderItWritesItself)
{
    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    juce::AiffAudioFormat aiff;
    const auto signal = rampSignal (2, 4800);

    struct WrittenCase { juce::MemoryBlock bytes; const char* what; };
    const WrittenCase cases[] = {
        { encodeWav (signal, 48000.0, 8),  "8-bit WAV" },
        { encodeWav (signal, 48000.0, 16), "16-bit WAV" },
        { encodeWav (signal, 96000.0, 24), "24-bit WAV" },
        { encodeWav (signal, 44100.0, 32), "32-bit float WAV" },
        { encodeAudio (aiff, signal, 44100.0, 16), "16-bit AIFF" },
        { encodeAudio (aiff, signal, 48000.0, 24), "24-bit AIFF" },
        { encodeFlac (signal, 48000.0), "FLAC" },
        { encodeOgg (signal, 48000.0), "Ogg Vorbis" },
    };

    for (const auto& c : cases)
    {
        juce::MemoryInputStream stream (c.bytes, false);
        EXPECT_NE (parseAudioContainer (stream).verdict, AudioContainer::Verdict::refused) << c.what;
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        EXPECT_TRUE (readWholeSource (readerForBytes (formats, c.bytes), samples, rate)) << c.what;
        // A lower bound: a decoder may hand back extra frames, but must not lose any.
        EXPECT_GE (samples.getNumSamples(), 4800) << c.what;
    }
}

// Block by block, the edits give exactly what they give on the whole buffer,
// whatever the block size: speed and reverse included, across block edges.
TEST (BlockRender, GivesTheWholeBufferEditsSampleForSample)
{
    // The sample rate comes last with a default, so the rows that ask for no other rate can leave
    // it out.
    struct EditCase { double start, end; bool reverse; double fadeIn, fadeOut; bool mono; double rate; float gain; const char* what; double sampleRate = 0.0; };
    const EditCase cases[] = {
        { 0.0,   0.0,   false, 0.0,   0.0,   false, 1.0,       1.0f,  "untouched" },
        { 0.25,  0.75,  false, 0.0,   0.0,   false, 1.0,       1.0f,  "region" },
        { 1.0,   0.5,   true,  0.0,   0.0,   false, 1.0,       1.0f,  "reversed from 1 s to the end" },
        { 0.1,   0.9,   true,  0.2,   0.3,   false, 1.0,       1.0f,  "reversed with fades" },
        { 0.0,   0.0,   false, 5.0,   1.0,   true,  1.0,       1.0f,  "fade-in over all, mono" },
        { 0.0,   0.0,   false, 0.05,  0.05,  false, 2.0,       1.0f,  "twice as fast" },
        { 0.3,   0.4,   false, 0.0,   0.0,   false, 0.25,      1.0f,  "a quarter as fast" },
        { 0.0,   0.0,   true,  0.1,   0.1,   true,  1.37,      0.5f,  "everything" },
        { 0.0,   0.0,   true,  0.0,   0.0,   false, 4.0,       2.0f,  "fastest, beyond full scale" },
        { 0.0,   0.0,   false, 0.0,   0.0,   false, 1.0000005, 0.0f,  "no speed change, silence" },
        { 2.0,   3.0,   false, 0.0,   0.0,   false, 0.5,       1.0f,  "start past the end" },
        { 0.0,   0.0,   false, 0.0,   0.0,   false, 1.0,       1.0f,  "up to another rate",               4410.0 },
        { 0.0,   0.0,   false, 0.0,   0.0,   false, 1.0,       1.0f,  "down to a third of the rate",      1333.0 },
        { 0.1,   0.9,   true,  0.2,   0.3,   true,  1.37,      0.5f,  "everything, then another rate",    8000.0 },
        { 2.0,   3.0,   false, 0.0,   0.0,   false, 0.5,       1.0f,  "one frame at another rate",        4800.0 },
        { 0.0,   0.0,   false, 0.0,   0.0,   false, 1.0,       1.0f,  "within half a hertz: no change",   4000.4 },
    };

    const auto sampleRate = 4000.0;
    // 5003 frames are no multiple of 7, 256 or 4096, so with those block sizes an unedited source
    // ends in a short block.
    const auto source = rampSignal (2, 5003);
    const auto testThread = std::this_thread::get_id();

    for (const auto& c : cases)
    {
        ExportJob job;
        job.start = c.start;
        job.end = c.end;
        job.reverse = c.reverse;
        job.fadeIn = c.fadeIn;
        job.fadeOut = c.fadeOut;
        job.mono = c.mono;
        job.rate = c.rate;
        job.gain = c.gain;
        job.sampleRate = c.sampleRate;

        // The reference is made once for each case from its own copy of the source, since
        // applyEdits changes the audio in place.
        RenderedAudio whole { source, sampleRate, true };
        ASSERT_TRUE (applyEdits (whole, job)) << c.what;

        for (const auto blockSize : { 1, 7, 256, 4096 })
        {
            // The plan is made from the source's length, channels and rate before any frame is
            // read, so what it promises is checked against the finished reference first.
            const auto plan = planRender (job, source.getNumSamples(), source.getNumChannels(), sampleRate);
            ASSERT_EQ (plan.outputLength, whole.samples.getNumSamples()) << c.what;
            ASSERT_EQ (plan.outputChannels(), whole.samples.getNumChannels()) << c.what;
            ASSERT_EQ (plan.outputRate, whole.sampleRate) << c.what;

            // Read in place, then through a reader that reads ahead on its
            // own thread: every block it gives must have been read there,
            // once, in the order the renderer asks.
            std::atomic<int> reads { 0 }, readsHere { 0 };
            // Fills the destination from its first frame with count frames from start. The
            // counters are atomic because the read-ahead thread raises them while the test thread
            // runs.
            const SourceFrames inPlace = [&] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
            {
                ++reads;
                readsHere += std::this_thread::get_id() == testThread ? 1 : 0;

                for (int ch = 0; ch < source.getNumChannels(); ++ch)
                    destination.copyFrom (ch, 0, source, ch, (int) start, count);
                return true;
            };

            for (const auto readsAhead : { false, true })
            {
                const auto how = juce::String (c.what) + ", blocks of " + juce::String (blockSize) + (readsAhead ? ", read ahead" : "");
                reads = readsHere = 0;
                BlockRenderer renderer (plan, readsAhead ? readingAhead (inPlace, source.getNumChannels(), plan, blockSize) : inPlace, blockSize);

                juce::AudioBuffer<float> block;
                juce::int64 position = 0;

                // renderNext returns how many frames it gave, and 0 at the end. Only that many are
                // compared, as the last block may be short.
                for (auto count = renderer.renderNext (block); count > 0; count = renderer.renderNext (block))
                {
                    for (int ch = 0; ch < block.getNumChannels(); ++ch)
                        for (int i = 0; i < count; ++i)
                            ASSERT_EQ (block.getSample (ch, i), whole.samples.getSample (ch, (int) position + i))
                                << how << ", channel " << ch << ", frame " << position + i;

                    position += count;
                }

                // The loop alone would accept a renderer that stopped early with correct samples.
                EXPECT_EQ (position, plan.outputLength) << how;

                if (readsAhead)
                {
                    EXPECT_EQ (readsHere.load(), 0) << how;
                    // The block count rounded up: 5003 frames in blocks of 256 make 19 full ones
                    // and one of 139, so 20 reads at most. More would mean that something was read
                    // twice.
                    EXPECT_LE (reads.load(), (plan.length + blockSize - 1) / blockSize) << how;
                }
            }
        }
    }
}

// The edits before a change of rate run on a thread of their own: a source
// whose read runs out of memory there must reach the job, which answers
// "out-of-memory", and not end the host.
TEST (BlockRender, AnErrorInTheEditsAheadOfAChangeOfRateReachesTheCaller)
{
    ExportJob job;
    job.sampleRate = 8000.0;
    const auto plan = planRender (job, 5003, 2, 4000.0);
    // Makes sure the job really takes the path with a change of rate, from 4000 to 8000 Hz;
    // without one the test would prove nothing about it.
    ASSERT_TRUE (plan.changesRate);

    // The return type is spelled out because a body that only throws would otherwise make the
    // lambda return void, which does not fit a source that answers true or false.
    const SourceFrames runsOutOfMemory = [] (juce::int64, int, juce::AudioBuffer<float>&) -> bool { throw std::bad_alloc(); };
    BlockRenderer renderer (plan, runsOutOfMemory, 256);
    juce::AudioBuffer<float> block;
    // An exception does not cross threads by itself, so it has to be caught where the edits run
    // and thrown again from this call.
    EXPECT_THROW (renderer.renderNext (block), std::bad_alloc);
}

// Nor does a source read ahead on its own thread: the read that fails there
// is made again by the job, where running out of memory is answered.
TEST (BlockRender, ASourceReadAheadThatRunsOutOfMemoryFailsTheCaller)
{
    ExportJob job;
    const auto plan = planRender (job, 5003, 2, 4000.0);
    const SourceFrames runsOutOfMemory = [] (juce::int64, int, juce::AudioBuffer<float>&) -> bool { throw std::bad_alloc(); };

    const auto frames = readingAhead (runsOutOfMemory, 2, plan, 256);
    juce::AudioBuffer<float> block (2, 256);
    // The frames are asked for directly, with no renderer between, so the exception has to come
    // out of the read-ahead source itself.
    EXPECT_THROW (frames (0, 256, block), std::bad_alloc);
}
