#include "editor/KeloEditor.h"

namespace
{
    constexpr int defaultWidth = 1100, defaultHeight = 700;
    constexpr int minimumWidth = 660,  minimumHeight = 420;
    constexpr int maximumWidth = 2200, maximumHeight = 1400;
}

KeloEditor::KeloEditor (KeloProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    getConstrainer()->setFixedAspectRatio (11.0 / 7.0);
    setSize (defaultWidth, defaultHeight);
}

KeloEditor::~KeloEditor() = default;

void KeloEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void KeloEditor::resized()
{
}
