#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** A FLAC writer that spreads the encoding over two threads: the audio is
    cut into pieces of whole blocks, each piece encoded by an encoder of its
    own while the next is gathered, and the pieces' frames renumbered into one
    stream. The file is what the framework's FLAC writer makes (same encoder
    settings, stream information and MD5 signature of the audio), decoded
    sample for sample the same, and carries the comments ("NAME=value", see
    vorbisComments) in its Vorbis comment block. The output must be able to seek back to its start to
    complete the header. Call flush() once after the last samples: it writes
    the last pieces and the completed header and tells whether all of it was
    encoded and written. Null when the format cannot be set up.
*/
std::unique_ptr<juce::AudioFormatWriter> createFlacWriter (juce::OutputStream* output, double sampleRate,
                                                           unsigned int channels, int bitsPerSample,
                                                           const juce::StringArray& comments = {});

/** The rate a FLAC stream's frames can tell: above 65535 Hz a frame header
    gives the rate in tens of hertz, so such a rate is the nearest multiple
    of 10 (96001 Hz is written at 96000 Hz); any other is itself.
*/
double rateAFlacFrameTells (double sampleRate) noexcept;
