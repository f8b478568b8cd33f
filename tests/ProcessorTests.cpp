/*
 * Calls the plug-in's audio processor directly, with no host around it, and pins down what a host
 * may rely on: silent output, the accepted bus layouts, one fixed program and no stored state.
 * Each test builds its own KeloProcessor, so none depends on what another left behind. Audio goes
 * through processBlock in place: a test fills a buffer, hands it over and reads the same buffer
 * back.
 */
#include <gtest/gtest.h>
#include "plugin/KeloProcessor.h"

using juce::AudioChannelSet;

namespace
{
    // The fixed seed gives the same samples on every run, from -1 up to but not including 1.
    // Writing through setSample also drops the buffer's "cleared" flag, so the processor can't
    // take the buffer for one that is silent already.
    void fillWithNoise (juce::AudioBuffer<float>& buffer)
    {
        juce::Random random (42);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
    }
}

TEST (Processor, SilencesEveryChannelWhateverTheBlockSize)
{
    KeloProcessor processor;
    // 4096 is the largest block used below, so no block exceeds what the processor was prepared
    // for.
    processor.prepareToPlay (48000.0, 4096);
    juce::MidiBuffer midi;

    // With size 0 no noise is written and the magnitude of an empty range is 0, so that pass only
    // shows that processBlock copes with an empty block.
    for (const int size : { 0, 1, 17, 512, 4096 })
    {
        juce::AudioBuffer<float> buffer (2, size);
        fillWithNoise (buffer);
        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (buffer.getMagnitude (channel, 0, size), 0.0f) << "block of " << size;
    }
}

TEST (Processor, LeavesABufferFlaggedAsClearUntouched)
{
    KeloProcessor processor;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();

    // Writing behind the buffer's back keeps its "cleared" flag set, so any
    // clearing by the processor would show up as a change.
    const_cast<float*> (buffer.getReadPointer (0))[3] = 0.5f;
    // Without the flag, clearing the buffer would really write zeros and the test would fail for
    // the wrong reason, hence a check before the processor runs.
    ASSERT_TRUE (buffer.hasBeenCleared());

    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getReadPointer (0)[3], 0.5f);
}

TEST (Processor, AcceptsOnlyMonoOrStereoOutput)
{
    struct LayoutCase { const char* name; juce::Array<AudioChannelSet> inputs, outputs; bool supported; };

    // A disabled output is a bus with no channels, unlike having no bus at all; both must be
    // turned down. The last case shows that an input bus doesn't spoil a layout whose output is
    // fine.
    const LayoutCase cases[] = {
        { "mono",                { },                          { AudioChannelSet::mono() },          true  },
        { "stereo",              { },                          { AudioChannelSet::stereo() },        true  },
        { "5.1",                 { },                          { AudioChannelSet::create5point1() }, false },
        { "disabled output",     { },                          { AudioChannelSet::disabled() },      false },
        { "no output bus",       { },                          { },                                  false },
        { "input and stereo",    { AudioChannelSet::stereo() },{ AudioChannelSet::stereo() },        true  },
    };

    KeloProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported) << c.name;
    }
}

TEST (Processor, HasOneSilentStereoOutputAndNoMidi)
{
    KeloProcessor processor;
    EXPECT_EQ (processor.getName(), "Kelo");
    EXPECT_EQ (processor.getBusCount (true), 0);
    // Stops the test here if the count is wrong, because the next lines dereference bus 0.
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), AudioChannelSet::stereo());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_TRUE (processor.getParameters().isEmpty());
}

TEST (Processor, HasOneNamedProgramThatStaysCurrent)
{
    KeloProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // Indexes outside the single program, below and above, must leave program 0 current.
    for (const int index : { -1, 0, 1, 99 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }

    EXPECT_FALSE (processor.getProgramName (0).isEmpty());
}

TEST (Processor, StoresNothingAndIgnoresAnyStateItIsGiven)
{
    KeloProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);

    const char foreign[] = "<?xml version=\"1.0\"?><SomeOtherPlugin gain=\"3\"/>";
    processor.setStateInformation (foreign, (int) sizeof (foreign));
    processor.setStateInformation (nullptr, 0);

    // Asks again into the same block, which would have grown if the foreign state had been kept.
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
}
