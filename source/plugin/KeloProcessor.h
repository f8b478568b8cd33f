#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <optional>

class JobBoard;

/** The plug-in's processor: one stereo output bus that is kept silent.

    All of Kelo's work happens in the editor and the jobs it starts; the
    processor only exists so that hosts can load the plug-in and open its editor.
*/
class KeloProcessor  : public juce::AudioProcessor
{
public:
    KeloProcessor();
    ~KeloProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    /** The saves and exports this instance runs: they belong to the plug-in,
        not to an editor, so that an editor opened later can find them.
    */
    JobBoard& getJobs() noexcept   { return *jobs; }

    /** The sample rate the host last prepared the plug-in with; nothing
        before it first did.
    */
    std::optional<double> getPreparedSampleRate() const noexcept;

private:
    std::unique_ptr<JobBoard> jobs;
    std::atomic<double> preparedSampleRate { 0.0 };   // 0: not prepared yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloProcessor)
};
