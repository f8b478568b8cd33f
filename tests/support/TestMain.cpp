#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The tests run on the main thread, which JUCE treats as its message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
