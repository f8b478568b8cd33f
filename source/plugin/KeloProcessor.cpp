#include "plugin/KeloProcessor.h"
#include "editor/KeloEditor.h"
#include "jobs/JobBoard.h"
#include "jobs/RunningJobs.h"
#include "webview/WebHelperProcess.h"

namespace
{
    std::atomic<int> liveProcessors { 0 };

    // The framework usually ends with the last instance, and the helper with
    // it; where it stays (a host still holds a closed editor's view), the web
    // process kept for the next editor goes now, not with the helper later.
    void releaseWhatWasKeptForAnEditor()
    {
        const auto release = []
        {
            if (liveProcessors == 0)
                if (auto* helper = WebHelperProcess::getInstanceWithoutCreating())
                    helper->releaseKeptWebProcess();
        };

        if (juce::MessageManager::existsAndIsCurrentThread())
            release();
        else
            juce::MessageManager::callAsync (release);
    }

    // Jobs that are still downloading when the plug-in goes away get this long
    // to finish their files before they are asked to stop.
    constexpr int jobGraceMilliseconds = 3000;
}

KeloProcessor::KeloProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      jobs (std::make_unique<JobBoard>())
{
    ++liveProcessors;
}

// Save and export jobs outlive their editors, but not the plug-in: after the
// last processor the host may shut the framework down and unload the module.
KeloProcessor::~KeloProcessor()
{
    if (--liveProcessors == 0)
    {
        RunningJobs::waitForAll (jobGraceMilliseconds);
        releaseWhatWasKeptForAnEditor();
    }
}

const juce::String KeloProcessor::getName() const   { return "Kelo"; }

// Kept for the page's greeting; the host may prepare on any thread.
void KeloProcessor::prepareToPlay (double sampleRate, int)
{
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
        preparedSampleRate.store (sampleRate);
}

std::optional<double> KeloProcessor::getPreparedSampleRate() const noexcept
{
    const auto rate = preparedSampleRate.load();
    return rate > 0.0 ? std::optional<double> (rate) : std::nullopt;
}

void KeloProcessor::releaseResources()           {}

void KeloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // A buffer flagged as clear is already silent: writing to it would be wasted work.
    if (buffer.hasBeenCleared())
        return;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double KeloProcessor::getTailLengthSeconds() const  { return 0.0; }
bool KeloProcessor::acceptsMidi() const              { return false; }
bool KeloProcessor::producesMidi() const             { return false; }
bool KeloProcessor::isMidiEffect() const             { return false; }

juce::AudioProcessorEditor* KeloProcessor::createEditor()  { return new KeloEditor (*this); }
bool KeloProcessor::hasEditor() const                      { return true; }

int KeloProcessor::getNumPrograms()      { return 1; }
int KeloProcessor::getCurrentProgram()   { return 0; }
void KeloProcessor::setCurrentProgram (int) {}

// VST3 hosts list this one program, and validators reject a program without a name.
const juce::String KeloProcessor::getProgramName (int)  { return "Default"; }
void KeloProcessor::changeProgramName (int, const juce::String&) {}

// The processor keeps no state: it stores nothing and ignores what it is given.
void KeloProcessor::getStateInformation (juce::MemoryBlock&) {}
void KeloProcessor::setStateInformation (const void*, int) {}

bool KeloProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeloProcessor();
}
