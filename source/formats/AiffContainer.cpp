/*
 * Walks the chunks of an AIFF or AIFF-C stream, checks them, and builds a new header holding only
 * what passed. The walk takes the format from COMM, the position and size of the audio from SSND,
 * and copies a few kinds of metadata chunk. Only after the walk are the frame count and audio size
 * reconciled, so COMM and SSND may come in either order. The samples are not copied: the result
 * carries the header together with the place and length of the audio in the stream.
 */
#include "formats/ContainerWalk.h"

using namespace ContainerWalk;

// AIFF and AIFF-C

namespace
{
    // The 80-bit extended float of an AIFF sample rate, as the reader decodes
    // it; zero for anything it refuses.
    juce::uint32 aiffSampleRate (const juce::uint8* tenBytes)
    {
        const int exponentHigh = tenBytes[0];

        // The first byte holds the sign and the top of the exponent. Only 0x40 passes, with a
        // second byte up to 0x1c, so negative rates, rates below 2 and very large ones give zero.
        if ((exponentHigh & 0x80) != 0 || exponentHigh <= 0x3f || exponentHigh > 0x40
            || (exponentHigh == 0x40 && tenBytes[1] > 0x1c))
            return 0;

        // The shift drops the fraction. For 44100 Hz the exponent is 0x400E (16398) and the top
        // mantissa word 0xAC440000, so the shift is 16 and the result 0xAC44, which is 44100.
        const auto shift = 16414 - (int) be16 (tenBytes);
        return shift >= 0 && shift < 32 ? be32 (tenBytes + 2) >> shift : 0;
    }

    // Reads the first 18 bytes unchecked, so the caller must have made sure of that length. The
    // result is changed only when everything is accepted.
    bool acceptAiffCommon (const juce::MemoryBlock& body, AudioContainer& result)
    {
        const auto* bytes = static_cast<const juce::uint8*> (body.getData());
        const auto length = (juce::int64) body.getSize();
        const auto channels = (int) be16 (bytes);
        const auto bits = (int) be16 (bytes + 6);
        const auto rate = aiffSampleRate (bytes + 8);

        if (! isReadableLayout (channels, bits) || rate < 1 || rate > maximumSampleRate)
            return false;

        // As the reader decides: a longer chunk names its compression.
        if (length > 18)
        {
            // A chunk of 19 to 21 bytes is too short for a whole four-byte compression type after
            // the 18 fixed bytes.
            if (length < 22)
                return false;

            const auto* type = bytes + 18;
            const auto isFloat = isId (type, "fl32") || isId (type, "FL32");

            if (! (isId (type, "NONE") || isId (type, "twos") || isId (type, "sowt") || isFloat) || (isFloat && bits != 32))
                return false;
        }

        result.channels = channels;
        result.bitsPerSample = bits;
        result.sampleRate = (double) rate;
        // This is only what COMM claims; parseAiff lowers it to what the audio chunk can hold.
        result.frames = (juce::int64) be32 (bytes + 2);
        return true;
    }

    // MARK and COMT are lists the reader steps through by counts: every entry
    // must lie inside the chunk.
    bool isSoundAiffMetadata (const char* id, const juce::MemoryBlock& body)
    {
        const auto* bytes = static_cast<const juce::uint8*> (body.getData());
        const auto length = (juce::int64) body.getSize();

        if (isId (id, "MARK") || isId (id, "COMT"))
        {
            const auto isMark = isId (id, "MARK");
            juce::int64 position = 2;

            if (length < 2)
                return false;

            for (int i = 0, count = be16 (bytes); i < count; ++i)
            {
                if (position + (isMark ? 7 : 8) > length)
                    return false;

                if (isMark)
                {
                    // A marker is an id (2 bytes), a position (4), a length byte and its text,
                    // with length byte and text padded to an even size. Four letters take 7 + 4 +
                    // 1 = 12 bytes, three take 10.
                    const auto text = (juce::int64) bytes[position + 6];
                    position += 7 + text + ((text & 1) == 0 ? 1 : 0);
                }
                else
                {
                    // A comment has 8 fixed bytes, the last two its text length, then text padded
                    // to an even size: 5 letters take 8 + 5 + 1 = 14 bytes.
                    const auto text = (juce::int64) be16 (bytes + position + 6);
                    position += 8 + text + (text & 1);
                }

                if (position > length)
                    return false;
            }

            return true;
        }

        if (isId (id, "cate"))
            return length >= 4;

        return isId (id, "INST") || isId (id, "basc");
    }

    // The COMM body is taken by value because its frame count is overwritten here, so that the
    // header agrees with the lowered count and not with the original claim.
    void writeCanonicalAiff (AudioContainer& result, const char* type, juce::MemoryBlock common, const juce::MemoryBlock& metadata)
    {
        const auto frames = (juce::uint32) result.frames;
        auto* framesField = static_cast<juce::uint8*> (common.getData()) + 2;
        framesField[0] = (juce::uint8) (frames >> 24);
        framesField[1] = (juce::uint8) (frames >> 16);
        framesField[2] = (juce::uint8) (frames >> 8);
        framesField[3] = (juce::uint8) frames;

        const auto commonChunk = 8 + (juce::int64) common.getSize() + (juce::int64) (common.getSize() & 1);
        // The 4 is the form type and the 16 the SSND header with its offset and block size fields.
        // An 18-byte COMM, no metadata and 1000 bytes of audio give 4 + 26 + 0 + 16 + 1000 = 1046.
        const auto formSize = 4 + commonChunk + (juce::int64) metadata.getSize() + 16 + result.audioBytes;

        // The reader takes the FORM size as a signed 32-bit number and walks
        // chunks only below it: past 2 GiB it would find none. Every chunk it
        // walks lies in this header, so the largest size it reads as positive
        // serves an AIFF of any length (the audio's own size is 32 bits).
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian ((int) juce::jmin (formSize, (juce::int64) std::numeric_limits<int>::max()));
        out.write (type, 4);
        appendChunk (out, "COMM", common.getData(), common.getSize(), true);
        out.write (metadata.getData(), metadata.getSize());
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) (juce::uint32) (8 + result.audioBytes));
        // The offset and block size are written as zero, so the samples follow this header
        // directly, whatever offset the source had.
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        out.flush();
        result.header = out.getMemoryBlock();
    }
}

namespace ContainerWalk
{
    // Starts at byte 12, past the FORM id, size and type, the last two of which the caller passes
    // in. The walk ends at the declared form size or the end of the stream, whichever comes first.
    AudioContainer parseAiff (juce::InputStream& stream, juce::int64 total, const char* type, juce::uint32 formSize)
    {
        const auto end = juce::jmin (total, 8 + (juce::int64) formSize);
        juce::int64 position = 12;
        juce::MemoryBlock bytes, common;
        juce::MemoryOutputStream metadata;
        AudioContainer result;
        result.kind = AudioContainer::Kind::aiff;
        auto hasCommon = false, hasSound = false;

        while (position + 8 <= end)
        {
            if (! readAt (stream, position, 8, bytes))
                return refused();

            Chunk chunk;
            std::memcpy (chunk.id, bytes.getData(), 4);
            chunk.bodyStart = position + 8;
            chunk.length = (juce::int64) be32 (static_cast<const char*> (bytes.getData()) + 4);
            const auto bodyEnd = chunk.bodyStart + chunk.length;   // at most 2^32 + 2^63 / 2: no overflow
            const auto isCommon = isId (chunk.id, "COMM");
            const auto isSound = isId (chunk.id, "SSND");

            if (bodyEnd > end)
            {
                // A chunk running past the end is tolerated only as a trailing extra, once both
                // COMM and SSND have been found; the walk then stops with what it has.
                if (isCommon || isSound || ! (hasCommon && hasSound))
                    return refused();
                break;
            }

            if (isCommon)
            {
                // The length is checked before the read, which bounds the memory used and
                // guarantees the 18 bytes acceptAiffCommon relies on. A second COMM is refused.
                if (hasCommon || chunk.length < 18 || chunk.length > maximumFormatChunkBytes
                     || ! readAt (stream, chunk.bodyStart, chunk.length, common)
                     || ! acceptAiffCommon (common, result))
                    return refused();

                hasCommon = true;
            }
            else if (isSound)
            {
                if (hasSound || chunk.length < 8 || ! readAt (stream, chunk.bodyStart, 8, bytes))
                    return refused();

                const auto offset = (juce::int64) be32 (bytes.getData());

                if (offset > chunk.length - 8)
                    return refused();

                // The samples begin after the two 4-byte fields and the offset: a chunk of 1008
                // bytes with offset 16 leaves 984 bytes of audio.
                result.audioStart = chunk.bodyStart + 8 + offset;
                result.audioBytes = chunk.length - 8 - offset;
                hasSound = true;
            }
            else if (chunk.length <= maximumMetadataChunkBytes
                      && (juce::int64) metadata.getDataSize() + chunk.length <= maximumMetadataBytes
                      && (isId (chunk.id, "MARK") || isId (chunk.id, "COMT") || isId (chunk.id, "INST")
                          || isId (chunk.id, "basc") || isId (chunk.id, "cate"))
                      && readAt (stream, chunk.bodyStart, chunk.length, bytes)
                      && isSoundAiffMetadata (chunk.id, bytes))
            {
                appendChunk (metadata, chunk.id, bytes.getData(), bytes.getSize(), true);
            }

            // Chunks start at even positions, so an odd body is followed by a pad byte: one ending
            // at 25 puts the next chunk at 26.
            position = bodyEnd + (bodyEnd & 1);
        }

        if (! hasCommon || ! hasSound)
            return refused();

        const auto bytesPerFrame = (juce::int64) result.channels * result.bitsPerSample / 8;
        // Takes the smallest of the claimed frames, the whole frames present and the largest int.
        // At 6 bytes a frame, 5900 bytes hold 983 frames, and audioBytes becomes 5898, dropping
        // the partial frame. Zero frames are still accepted.
        result.frames = juce::jmin (result.frames, result.audioBytes / bytesPerFrame,
                                    (juce::int64) std::numeric_limits<int>::max());
        result.audioBytes = result.frames * bytesPerFrame;
        result.verdict = Verdict::accepted;
        writeCanonicalAiff (result, type, common, metadata.getMemoryBlock());
        return result;
    }
}
