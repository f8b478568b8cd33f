#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

struct ExportJob;

/** The edits as they were first written, on whole buffers in memory: the
    reference the block renderer and the streamed mix are held to.
*/
struct RenderedAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    bool loaded = false;
};

/** Reads the reader's whole content; false for an empty reader, one longer
    than a 32-bit sample count or with more than 64 channels.
*/
bool readWholeSource (std::unique_ptr<juce::AudioFormatReader> reader, juce::AudioBuffer<float>& destination, double& sampleRate);
bool readWholeSource (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& destination, double& sampleRate);

/** Adds the sources, each decoded in turn, together, skipping any at
    another rate than the first, and scales the sum down when it would clip.
*/
RenderedAudio mixSources (const juce::StringArray& addresses, const std::function<RenderedAudio (const juce::String&)>& decode);

/** The edits, in their fixed order: region, reverse, fades, mono, speed,
    gain, and then the change to the job's sample rate. False when the result
    would be longer than a 32-bit sample count.
*/
bool applyEdits (RenderedAudio& audio, const ExportJob& job);

/** The pieces of applyEdits, each on its own. */
void selectRegion (juce::AudioBuffer<float>& samples, double sampleRate, double start, double end);
void applyFades (juce::AudioBuffer<float>& samples, double sampleRate, double fadeIn, double fadeOut);
void foldToMono (juce::AudioBuffer<float>& samples);
bool changeSpeed (juce::AudioBuffer<float>& samples, double rate);

/** The whole signal resampled to outputRate in one call of libsoxr, at the
    export's quality, then drained: as long as the resampler makes it.
*/
bool changeSampleRate (RenderedAudio& audio, double outputRate);

/** The length of a source of inputLength played rate times as fast; zero when
    that is longer than a 32-bit sample count.
*/
int speedChangedLength (int inputLength, double rate);
