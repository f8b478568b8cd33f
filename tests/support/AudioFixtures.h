#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

/** Small audio made by the tests, and the files they write read back. */

/** Every sample distinct and known: channel c, sample i = ((i % 1000) - 500) / 1000 + c / 10000. */
juce::AudioBuffer<float> rampSignal (int channels, int length);

/** Every frame distinct and known, up to 2^22 frames of stereo: channel 0
    at frame i is i - 2^21 as a 24-bit number, channel 1 its negative. */
juce::AudioBuffer<float> countingSignal (int frames);

/** Which frame of the counting signal a sample of its channel 0 is. */
juce::int64 countedFrame (float sample);

/** A constant level on every channel. */
juce::AudioBuffer<float> constantSignal (int channels, int length, float level);

/** The signal encoded as a whole file in memory. */
juce::MemoryBlock encodeAudio (juce::AudioFormat& format, const juce::AudioBuffer<float>& signal,
                               double sampleRate, int bitDepth);

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth = 24);
juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth = 24);
juce::MemoryBlock encodeOgg (const juce::AudioBuffer<float>& signal, double sampleRate);

/** The signal as a FLAC of fixed blocks of 4096 frames, encoded by libFLAC,
    whose frame k carries the number numberOf (k) in its header (checksums
    made to match): a stream that tells wrongly where its frames lie. */
juce::MemoryBlock encodeFlacNumbered (const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth,
                                      const std::function<juce::uint64 (juce::uint64)>& numberOf);

/** The committed MP3 fixture. */
juce::MemoryBlock loadMp3Fixture();

struct ReadBack
{
    bool ok = false;
    juce::String formatName;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::AudioBuffer<float> samples;
    juce::StringPairArray metadata;
};

/** A written file decoded again with the framework's readers. */
ReadBack readAudioFile (const juce::File& file);

/** Encoded bytes decoded again, as readAudioFile does for a file. */
ReadBack decodeAudio (const juce::MemoryBlock& bytes);

/** Writes bytes into a file, creating its folders. */
juce::File writeBytesFile (const juce::File& file, const juce::MemoryBlock& bytes);

/** The four-letter chunk identifiers inside a RIFF file's LIST/INFO chunk. */
juce::StringArray riffInfoKeys (const juce::File& wavFile);
