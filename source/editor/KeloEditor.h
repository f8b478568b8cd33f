#pragma once

#include "plugin/KeloProcessor.h"

/** The plug-in window: a black, resizable 11:7 area that the web view fills. */
class KeloEditor  : public juce::AudioProcessorEditor
{
public:
    explicit KeloEditor (KeloProcessor&);
    ~KeloEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    KeloProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloEditor)
};
