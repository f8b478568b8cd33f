#pragma once

#include <juce_core/juce_core.h>

/** WAV, RF64 and AIFF(-C) containers, parsed strictly before any framework
    reader sees them.

    The framework's readers walk a file's chunks by the lengths they find and
    trust them: a chunk running past the end makes them spin, sizes that
    overflow send them back to the start, a second format chunk found by a
    wrong skip divides by zero, and a metadata chunk of gigabytes is allocated
    without a check. So we walk the chunks ourselves, accept only a file whose
    every chunk lies inside it with consistent sizes, and hand the reader a
    canonical file instead: a header we write (the format, the metadata we
    keep, bounded, and the audio chunk's header) followed by the audio bytes
    where they lie.
*/
struct AudioContainer
{
    enum class Verdict
    {
        notAContainer,   // neither WAV nor AIFF: another format's library reads it
        refused,         // a WAV or AIFF we will not hand to a reader
        accepted
    };

    enum class Kind { wav, aiff };

    Verdict verdict = Verdict::notAContainer;
    Kind kind = Kind::wav;

    /** The canonical header: the audio bytes follow it directly. */
    juce::MemoryBlock header;

    /** Where the audio bytes lie in the original, and how many there are. */
    juce::int64 audioStart = 0;
    juce::int64 audioBytes = 0;

    int channels = 0;
    int bitsPerSample = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
};

/** The most any one metadata chunk we keep may hold, and all of them together. */
constexpr juce::int64 maximumMetadataChunkBytes = 1 << 20;
constexpr juce::int64 maximumMetadataBytes = 4 << 20;

/** Walks the stream's container from its start; leaves the stream anywhere. */
AudioContainer parseAudioContainer (juce::InputStream& stream);

/** The canonical file of an accepted container over its original stream. */
std::unique_ptr<juce::InputStream> canonicalStream (const AudioContainer& container,
                                                    std::unique_ptr<juce::InputStream> original);

/** True when the framework's parser, which recurses once per level, can read
    the XML of an axml or iXML chunk safely: well-formed UTF-8, well-formed
    tags at most 64 levels deep, processing instructions only before the
    first element, no DTD, no entities but the predefined and numeric ones.
    Such chunks are otherwise left out of the canonical file.
*/
bool isXmlTheReaderParsesSafely (const juce::MemoryBlock& chunkBody);

/** a + b and a × b when they fit in 63 bits; nothing otherwise. */
std::optional<juce::int64> checkedAdd (juce::int64 a, juce::int64 b);
std::optional<juce::int64> checkedMultiply (juce::int64 a, juce::int64 b);
