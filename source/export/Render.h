#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "export/ExportJob.h"
#include "plugin/MemoryBudget.h"

/** Decoded or rendered audio, the rate it is to be written at, and what its
    samples hold of the jobs' memory budget.
*/
struct RenderedAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    bool loaded = false;
    MemoryClaim memory;
};

/** What a buffer of this shape holds. */
juce::int64 bytesOfSamples (int channels, int length);

/** The formats every job reads: WAV, AIFF, FLAC, Ogg Vorbis and MP3. */
void registerReadableFormats (juce::AudioFormatManager& formats);

/** A reader for downloaded bytes, chosen by content; the bytes must outlive it.
    WAV and AIFF are read only as the canonical file of a container that
    parseAudioContainer accepted. Returns nothing when no format reads them,
    when their container is refused, or when they claim more audio than such
    a body can plausibly hold.
*/
std::unique_ptr<juce::AudioFormatReader> readerForBytes (juce::AudioFormatManager& formats, const juce::MemoryBlock& bytes);

/** The same for a stream, which the reader owns; the plausibility check
    weighs the decoded size against the stream's length.
*/
std::unique_ptr<juce::AudioFormatReader> readerForStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream);

/** True when the reader reads any frame exactly where it lies (WAV, AIFF,
    FLAC); other formats are decoded from their start.
*/
bool readsFramesWhereTheyLie (const juce::AudioFormatReader& reader);

/** A reader for a local file, chosen by content; nothing when it is no regular
    file, when no format reads it, or when its container is refused.
*/
std::unique_ptr<juce::AudioFormatReader> readerForFile (juce::AudioFormatManager& formats, const juce::File& file);

/** Reads the reader's whole content into destination, which memory holds
    as it grows. False, and nothing read, for a missing or empty reader, one
    longer than a 32-bit sample count, or one the budget has no room for.
*/
bool readWholeSource (std::unique_ptr<juce::AudioFormatReader> reader, juce::AudioBuffer<float>& destination,
                      double& sampleRate, MemoryClaim& memory);
bool readWholeSource (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& destination,
                      double& sampleRate, MemoryClaim& memory);

/** Adds the sources, each decoded in turn, together, skipping any at
    another rate than the first, and scales the sum down when it would clip.
*/
RenderedAudio mixSources (const juce::StringArray& addresses, const std::function<RenderedAudio (const juce::String&)>& decode);

/** The edits, in their fixed order: region, reverse, fades, mono, speed, gain.
    False when the result would be longer than a 32-bit sample count, or a
    change of speed finds no room in the budget.
*/
bool applyEdits (RenderedAudio& audio, const ExportJob& job);

/** The pieces of applyEdits, each on its own. */
void selectRegion (juce::AudioBuffer<float>& samples, double sampleRate, double start, double end);
void applyFades (juce::AudioBuffer<float>& samples, double sampleRate, double fadeIn, double fadeOut);
void foldToMono (juce::AudioBuffer<float>& samples);
bool changeSpeed (juce::AudioBuffer<float>& samples, double rate);

/** The length of a source of inputLength played rate times as fast; zero when
    that is longer than a 32-bit sample count.
*/
int speedChangedLength (int inputLength, double rate);
