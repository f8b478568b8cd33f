/*
 * Walks the chunks of a WAV or RF64 stream and, if it accepts them, records where the audio lies
 * and builds a fresh header for it. parseWav does the walk: the format chunk goes through
 * acceptWavFormat, metadata is copied only when it is of a kept kind and within the limits, and
 * the audio is noted by position and length without being read. After the walk writeCanonicalWav
 * turns the collected parts into result.header, so the frame count and the trimmed audio length
 * must be set before it runs.
 */
#include "formats/ContainerWalk.h"

using namespace ContainerWalk;

// WAV and RF64

namespace
{
    // The subformats of an extensible format chunk that the reader decodes:
    // integer PCM, float, and the ambisonic form of PCM.
    bool isReadableSubformat (const juce::uint8* guid, bool& isFloat)
    {
        static constexpr juce::uint8 standardTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        static constexpr juce::uint8 ambisonicTail[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
        const auto first = le32 (guid);
        // Set before the tail is compared, so it means something only when the function returns
        // true.
        isFloat = first == 3;

        if (std::memcmp (guid + 4, standardTail, 12) == 0)
            return first == 1 || first == 3;

        return first == 1 && std::memcmp (guid + 4, ambisonicTail, 12) == 0;
    }

    // Needs a body of at least 16 bytes, which parseWav checks before the call. The result is
    // changed only after every check has passed.
    bool acceptWavFormat (const juce::MemoryBlock& body, AudioContainer& result)
    {
        const auto* bytes = static_cast<const juce::uint8*> (body.getData());
        const auto length = (juce::int64) body.getSize();
        const auto format = le16 (bytes);
        const auto channels = (int) le16 (bytes + 2);
        const auto rate = le32 (bytes + 4);
        const auto bits = (int) le16 (bytes + 14);
        auto isFloat = format == 3;

        if (format == 0xfffe)
        {
            // The subformat takes bytes 24 to 39 of the body, hence the 40.
            if (length < 40 || ! isReadableSubformat (bytes + 24, isFloat))
                return false;
        }
        else if (format != 1 && format != 3)
        {
            return false;
        }

        // Float is taken at 32 bits only, whether the format tag or the subformat named it.
        if (! isReadableLayout (channels, bits) || (isFloat && bits != 32) || rate < 1 || rate > maximumSampleRate)
            return false;

        result.channels = channels;
        result.bitsPerSample = bits;
        result.sampleRate = (double) rate;
        return true;
    }

    // A LIST the reader walks safely: INFO, or an adtl list whose sub-chunks
    // tile it exactly and are each long enough for what the reader reads of them.
    bool isSoundList (const juce::MemoryBlock& body)
    {
        const auto* bytes = static_cast<const juce::uint8*> (body.getData());
        const auto length = (juce::int64) body.getSize();

        if (length < 4)
            return false;

        if (isId (bytes, "INFO") || isId (bytes, "info"))
            return true;

        if (! isId (bytes, "adtl"))
            return false;

        for (juce::int64 position = 4; position < length;)
        {
            // Fewer than 8 bytes left cannot hold an id and a length, so the list is not tiled
            // exactly.
            if (position + 8 > length)
                return false;

            const auto* sub = bytes + position;
            const auto subLength = (juce::int64) le32 (sub + 4);
            const auto minimum = isId (sub, "ltxt") ? 20 : (isId (sub, "labl") || isId (sub, "note")) ? 4 : 0;

            if (subLength < minimum || position + 8 + subLength > length)
                return false;

            // Sub-chunks start at even offsets. The last one may lack its pad byte: with a 5-byte
            // sub-chunk in a 17-byte list, position goes from 4 to 18 and the loop ends.
            position += 8 + subLength + (subLength & 1);
        }

        return true;
    }

    // A chunk of any other kind is skipped by parseWav, not refused, and so does not reach the new
    // header.
    bool isKeptWavMetadata (const char* id)
    {
        for (const auto* kept : { "bext", "smpl", "inst", "cue ", "acid", "Trkn", "axml", "iXML", "LIST" })
            if (isId (id, kept))
                return true;

        return false;
    }

    // Writes everything up to and including the size of the data chunk, but no audio. Metadata
    // goes before the audio wherever it stood in the source. The format must be a body that
    // acceptWavFormat took.
    void writeCanonicalWav (AudioContainer& result, const juce::MemoryBlock& format, const juce::MemoryBlock& metadata)
    {
        const auto formatChunk = 8 + (juce::int64) format.getSize() + (juce::int64) (format.getSize() & 1);
        // All that follows the WAVE id. A 16-byte format, no metadata and 1000 bytes of audio give
        // 24 + 0 + 8 + 1000 = 1032, and so a RIFF size of 1036.
        const auto afterWave = formatChunk + (juce::int64) metadata.getSize() + 8 + result.audioBytes;
        // The value 0xffffffff itself counts as too large, since in RF64 it is the mark for "see
        // ds64".
        const auto isLarge = 4 + afterWave >= (juce::int64) 0xffffffff;

        juce::MemoryOutputStream out;

        if (! isLarge)
        {
            out.write ("RIFF", 4);
            out.writeInt ((int) (juce::uint32) (4 + afterWave));
            out.write ("WAVE", 4);
        }
        else
        {
            out.write ("RF64", 4);
            out.writeInt (-1);
            out.write ("WAVE", 4);
            out.write ("ds64", 4);
            out.writeInt (28);
            // The 4 is the WAVE id and the 36 the ds64 chunk itself, 8 bytes of chunk header and
            // 28 of body.
            out.writeInt64 (4 + 36 + afterWave);
            out.writeInt64 (result.audioBytes);
            out.writeInt64 (result.frames);
            out.writeInt (0);
        }

        appendChunk (out, "fmt ", format.getData(), format.getSize(), false);
        out.write (metadata.getData(), metadata.getSize());
        out.write ("data", 4);
        out.writeInt (isLarge ? -1 : (int) (juce::uint32) result.audioBytes);
        out.flush();
        result.header = out.getMemoryBlock();
    }
}

namespace ContainerWalk
{
    AudioContainer parseWav (juce::InputStream& stream, juce::int64 total, bool isRF64, juce::uint32 riffSize)
    {
        juce::int64 position = 12;
        // Bytes after the RIFF chunk are ignored, and a size larger than the stream is cut to it:
        // a RIFF size of 1036 in a stream of 2000 bytes ends the walk at 1044.
        juce::int64 end = juce::jmin (total, 8 + (juce::int64) riffSize);
        juce::uint64 ds64DataSize = 0;
        juce::MemoryBlock bytes;

        if (isRF64)
        {
            // The 64-bit sizes come first, in a ds64 chunk of at least 28 bytes.
            if (! readAt (stream, 12, 8, bytes) || ! isId (bytes.getData(), "ds64"))
                return refused();

            const auto length = (juce::int64) le32 (static_cast<const char*> (bytes.getData()) + 4);

            if (length < 28 || 20 + length > total || ! readAt (stream, 20, 28, bytes))
                return refused();

            const auto riffSize64 = le64 (bytes.getData());
            ds64DataSize = le64 (static_cast<const char*> (bytes.getData()) + 8);

            // Leaves room for the 8 added below, which would otherwise overflow the signed sum.
            if (riffSize64 > (juce::uint64) std::numeric_limits<juce::int64>::max() - 8)
                return refused();

            end = juce::jmin (total, 8 + (juce::int64) riffSize64);
            // The walk resumes after the ds64 chunk and its pad byte, at 48 for the usual 28
            // bytes.
            position = 20 + length + (length & 1);
        }

        AudioContainer result;
        result.kind = AudioContainer::Kind::wav;
        juce::MemoryBlock format;
        juce::MemoryOutputStream metadata;
        auto hasFormat = false, hasData = false;

        while (position + 8 <= end)
        {
            if (! readAt (stream, position, 8, bytes))
                return refused();

            Chunk chunk;
            // The id is copied out because bytes is filled again with the chunk's body further
            // down.
            std::memcpy (chunk.id, bytes.getData(), 4);
            const auto length32 = le32 (static_cast<const char*> (bytes.getData()) + 4);
            chunk.bodyStart = position + 8;
            chunk.length = (juce::int64) length32;

            const auto isData = isId (chunk.id, "data");
            const auto isFormat = isId (chunk.id, "fmt ");

            if (isData && isRF64)
            {
                // The 32-bit size says "see ds64", or agrees with it.
                if (ds64DataSize > (juce::uint64) std::numeric_limits<juce::int64>::max()
                     || (length32 != 0xffffffff && (juce::uint64) length32 != ds64DataSize))
                    return refused();

                chunk.length = (juce::int64) ds64DataSize;
            }
            else if (isData && length32 == 0xffffffff && chunk.bodyStart + chunk.length > end)
            {
                // A WAV written as a stream, whose writer could not come back
                // to fill in the size: its audio runs to the end of the file.
                chunk.length = end - chunk.bodyStart;
            }

            // A data size from ds64 may be close to the largest 64-bit number, so the sum is
            // checked before it is compared with the end.
            const auto bodyEnd = checkedAdd (chunk.bodyStart, chunk.length);

            if (! bodyEnd.has_value())
                return refused();

            if (*bodyEnd > end)
            {
                // A metadata chunk cut off after the audio (a file whose tail
                // is missing) ends the walk; anything else cut off is refused.
                if (isData || isFormat || ! (hasFormat && hasData))
                    return refused();
                break;
            }

            if (isFormat)
            {
                // A second format chunk is refused before it can overwrite the first, whose body
                // goes into the new header.
                if (hasFormat || chunk.length < 16 || chunk.length > maximumFormatChunkBytes
                     || ! readAt (stream, chunk.bodyStart, chunk.length, format)
                     || ! acceptWavFormat (format, result))
                    return refused();

                hasFormat = true;
            }
            else if (isData)
            {
                if (hasData)
                    return refused();

                result.audioStart = chunk.bodyStart;
                result.audioBytes = chunk.length;
                hasData = true;
            }
            else if (isKeptWavMetadata (chunk.id) && chunk.length <= maximumMetadataChunkBytes
                      && (juce::int64) metadata.getDataSize() + chunk.length <= maximumMetadataBytes
                      && readAt (stream, chunk.bodyStart, chunk.length, bytes)
                      && (! isId (chunk.id, "LIST") || isSoundList (bytes))
                      && (! (isId (chunk.id, "axml") || isId (chunk.id, "iXML")) || isXmlTheReaderParsesSafely (bytes)))
            {
                // The conditions above run in order: the sizes are tested before the body is read,
                // and the content checks look at the body just read. A chunk that fails one is
                // left out and the walk goes on.
                appendChunk (metadata, chunk.id, bytes.getData(), bytes.getSize(), false);
            }

            position = *bodyEnd + (chunk.length & 1);
        }

        if (! hasFormat || ! hasData)
            return refused();

        // Done after the walk because the data chunk may come before the format. A partial last
        // frame is dropped: 24-bit stereo has 6 bytes per frame, so 100 bytes become 16 frames and
        // 96 bytes.
        const auto bytesPerFrame = (juce::int64) result.channels * result.bitsPerSample / 8;
        result.frames = result.audioBytes / bytesPerFrame;
        result.audioBytes = result.frames * bytesPerFrame;
        result.verdict = Verdict::accepted;
        writeCanonicalWav (result, format, metadata.getMemoryBlock());
        return result;
    }
}
