/*
 * Walks the chunk headers of a WAVE or AIFF/AIFC stream and refuses it when a format chunk gives a
 * layout or rate outside the limits. The first 12 bytes decide which walk runs, and both walks
 * share one small buffer that each load overwrites, so a field must be taken before the next load.
 * Other content passes, as does a file without a format chunk. After a walk the stream is put back
 * to its start, ready for a reader.
 */
#include "export/HeaderCheck.h"

namespace
{
    constexpr int maximumChannels = 64;
    constexpr double maximumSampleRate = 768000.0;

    // Reads what the readers would read at a position: zeros past the end.
    struct HeaderBytes
    {
        juce::InputStream& stream;

        juce::uint8 bytes[32] {};

        // Clearing first keeps the previous chunk's bytes from showing through after a short read.
        // One byte read is enough for true, and count must not exceed 32.
        bool load (juce::int64 position, int count)
        {
            std::fill (std::begin (bytes), std::end (bytes), (juce::uint8) 0);
            return stream.setPosition (position) && stream.read (bytes, count) > 0;
        }

        bool is (int offset, const char* fourCharacters) const
        {
            return std::memcmp (bytes + offset, fourCharacters, 4) == 0;
        }

        juce::uint32 le32 (int offset) const  { return juce::ByteOrder::littleEndianInt (bytes + offset); }
        juce::uint16 le16 (int offset) const  { return juce::ByteOrder::littleEndianShort (bytes + offset); }
        juce::uint32 be32 (int offset) const  { return juce::ByteOrder::bigEndianInt (bytes + offset); }
        juce::uint16 be16 (int offset) const  { return juce::ByteOrder::bigEndianShort (bytes + offset); }
    };

    bool isReadableSampleSize (int bits)
    {
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    bool isReadableLayout (int channels, int bits)
    {
        return channels >= 1 && channels <= maximumChannels && isReadableSampleSize (bits);
    }

    bool isReadableRate (double rate)
    {
        return rate >= 1.0 && rate <= maximumSampleRate;
    }

    // The 80-bit extended float of an AIFF sample rate, as the reader decodes it.
    double aiffSampleRate (const juce::uint8* tenBytes)
    {
        const int exponentHigh = tenBytes[0];

        // Only exponents 0x4000 to 0x401c get through, which keeps the shift below between 2 and
        // 30. The 0.0 returned for the others fails isReadableRate.
        if ((exponentHigh & 0x80) != 0 || exponentHigh <= 0x3f || exponentHigh > 0x40
            || (exponentHigh == 0x40 && tenBytes[1] > 0x1c))
            return 0.0;

        // For 44100 Hz the bytes begin 40 0E AC 44 00 00: the shift is 16414 - 0x400E = 16, and
        // 0xAC440000 >> 16 is 44100.
        const auto shift = 16414 - (int) juce::ByteOrder::bigEndianShort (tenBytes);
        return (double) (juce::ByteOrder::bigEndianInt (tenBytes + 2) >> shift);
    }

    // RIFF and RF64 chunks: an 8-byte header, padded to an even length.
    bool wavChunksAreReadable (HeaderBytes& header, juce::int64 total, bool isRF64)
    {
        juce::int64 position = 12;

        if (isRF64 && header.load (position, 8) && header.is (0, "ds64"))
            position += 8 + (juce::int64) header.le32 (4) + (header.le32 (4) & 1);

        while (position + 8 <= total)
        {
            header.load (position, 24);
            const auto length = (juce::int64) header.le32 (4);

            if (header.is (0, "fmt "))
            {
                // Offsets include the 8-byte chunk header. A chunk cut off before its sample size
                // reads zero bits and is refused.
                const auto channels = (int) header.le16 (10);
                // Taken as signed, so 0xFFFFFFFF becomes -1 and fails the lower limit.
                const auto rate = (double) (juce::int32) header.le32 (12);
                const auto bits = (int) header.le16 (22);

                if (! isReadableLayout (channels, bits) || ! isReadableRate (rate))
                    return false;
            }

            // The 64-bit sum cannot wrap and moves at least 8 bytes even for an empty chunk, so
            // the loop ends. A length of 5 steps 14.
            position += 8 + length + (length & 1);
        }

        return true;
    }

    // AIFF chunks: an 8-byte header, each chunk starting at an even offset.
    bool aiffChunksAreReadable (HeaderBytes& header, juce::int64 total)
    {
        juce::int64 position = 12;

        while (position + 8 <= total)
        {
            header.load (position, 26);
            const auto length = (juce::int64) header.be32 (4);

            if (header.is (0, "COMM"))
            {
                const auto channels = (int) header.be16 (8);
                const auto bits = (int) header.be16 (14);

                if (! isReadableLayout (channels, bits) || ! isReadableRate (aiffSampleRate (header.bytes + 16)))
                    return false;
            }

            // From position 12, a length of 5 ends at 25, so the next chunk is at 26.
            const auto chunkEnd = position + 8 + length;
            position = chunkEnd + (chunkEnd & 1);
        }

        return true;
    }
}

bool hasReadableHeader (juce::InputStream& stream)
{
    HeaderBytes header { stream };
    const auto total = stream.getTotalLength();

    if (total < 12 || ! header.load (0, 12))
        return true;

    const auto result = [&]
    {
        if ((header.is (0, "RIFF") || header.is (0, "RF64")) && header.is (8, "WAVE"))
            return wavChunksAreReadable (header, total, header.is (0, "RF64"));

        if (header.is (0, "FORM") && (header.is (8, "AIFF") || header.is (8, "AIFC")))
            return aiffChunksAreReadable (header, total);

        return true;
    }();

    stream.setPosition (0);
    return result;
}

bool hasReadableHeader (const juce::MemoryBlock& bytes)
{
    // The stream refers to the block without copying it.
    juce::MemoryInputStream stream (bytes, false);
    return hasReadableHeader (stream);
}
