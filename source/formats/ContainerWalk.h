#pragma once

#include "formats/AudioContainer.h"

/** What the walks of the container kinds share, inside the formats room only:
    the rest of the code includes AudioContainer.h. The shared walk
    (AudioContainer.cpp) reads a file's first bytes and hands it to the walk of
    its kind (WavContainer.cpp, AiffContainer.cpp), which checks each chunk
    against the file and writes the canonical header.
*/
namespace ContainerWalk
{
    constexpr int maximumChannels = 64;
    constexpr juce::uint32 maximumSampleRate = 768000;
    constexpr juce::int64 maximumFormatChunkBytes = 1024;

    using Verdict = AudioContainer::Verdict;

    /** A container we will not hand to a reader. */
    AudioContainer refused();

    /** True when the four bytes are the chunk identifier given. */
    bool isId (const void* bytes, const char* fourCharacters);

    /** Unsigned fields read little- or big-endian. */
    juce::uint32 le32 (const void* p);
    juce::uint16 le16 (const void* p);
    juce::uint64 le64 (const void* p);
    juce::uint32 be32 (const void* p);
    juce::uint16 be16 (const void* p);

    /** Exactly count bytes at position, or false. */
    bool readAt (juce::InputStream& stream, juce::int64 position, juce::int64 count, juce::MemoryBlock& into);

    struct Chunk
    {
        char id[4];
        juce::int64 bodyStart = 0;
        juce::int64 length = 0;
    };

    /** A channel count and sample size the framework's readers decode. */
    bool isReadableSampleSize (int bits);
    bool isReadableLayout (int channels, int bits);

    /** Writes a chunk, its length in the container's byte order, and the pad
        byte an odd length takes.
    */
    void appendChunk (juce::MemoryOutputStream& out, const char* id, const void* body, size_t length, bool bigEndian);

    /** The walk of a RIFF or RF64 WAVE whose first 12 bytes were read: total is
        the stream's length, riffSize the size those bytes give.
    */
    AudioContainer parseWav (juce::InputStream& stream, juce::int64 total, bool isRF64, juce::uint32 riffSize);

    /** The walk of an AIFF or AIFF-C FORM whose first 12 bytes were read: type
        is AIFF or AIFC, formSize the size those bytes give.
    */
    AudioContainer parseAiff (juce::InputStream& stream, juce::int64 total, const char* type, juce::uint32 formSize);
}
