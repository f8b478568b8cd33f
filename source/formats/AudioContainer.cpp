/*
 * Recognises WAV, RF64 and AIFF streams by their first twelve bytes and hands them to parseWav or
 * parseAiff; anything else comes back as notAContainer. For an accepted container, canonicalStream
 * then presents the header block and the audio region of the original as one continuous stream.
 * Parsing only borrows the stream, whereas the canonical stream owns it and seeks before each
 * audio read, so the position parsing left behind does not matter.
 */
#include "formats/ContainerWalk.h"

using namespace ContainerWalk;

namespace ContainerWalk
{
    AudioContainer refused()
    {
        AudioContainer result;
        result.verdict = Verdict::refused;
        return result;
    }

    bool isId (const void* bytes, const char* fourCharacters)
    {
        return std::memcmp (bytes, fourCharacters, 4) == 0;
    }

    juce::uint32 le32 (const void* p)  { return juce::ByteOrder::littleEndianInt (p); }
    juce::uint16 le16 (const void* p)  { return juce::ByteOrder::littleEndianShort (p); }
    juce::uint64 le64 (const void* p)  { return juce::ByteOrder::littleEndianInt64 (p); }
    juce::uint32 be32 (const void* p)  { return juce::ByteOrder::bigEndianInt (p); }
    juce::uint16 be16 (const void* p)  { return juce::ByteOrder::bigEndianShort (p); }

    // The block is allocated before anything is read, so count must already be bounded, not
    // negative and small enough for an int. A short read counts as failure.
    bool readAt (juce::InputStream& stream, juce::int64 position, juce::int64 count, juce::MemoryBlock& into)
    {
        into.setSize ((size_t) count);
        return stream.setPosition (position)
            && (juce::int64) stream.read (into.getData(), (int) count) == count;
    }

    bool isReadableSampleSize (int bits)
    {
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    bool isReadableLayout (int channels, int bits)
    {
        return channels >= 1 && channels <= maximumChannels && isReadableSampleSize (bits);
    }

    // The length field holds the unpadded length, and an odd body is followed by a zero byte to
    // keep chunks on even offsets. A 5-byte body takes 4 + 4 + 5 + 1 = 14 bytes, with 5 in the
    // field.
    void appendChunk (juce::MemoryOutputStream& out, const char* id, const void* body, size_t length, bool bigEndian)
    {
        out.write (id, 4);
        if (bigEndian)  out.writeIntBigEndian ((int) length);
        else            out.writeInt ((int) length);
        out.write (body, length);
        if ((length & 1) != 0)
            out.writeByte (0);
    }
}

namespace
{
    /** The canonical header, then the audio bytes read from where they lie. */
    class CanonicalStream  : public juce::InputStream
    {
    public:
        // Copies the header, so the container need not outlive this stream.
        CanonicalStream (const AudioContainer& container, std::unique_ptr<juce::InputStream> originalStream)
            : header (container.header), audioStart (container.audioStart),
              total ((juce::int64) container.header.getSize() + container.audioBytes),
              original (std::move (originalStream))
        {
        }

        juce::int64 getTotalLength() override  { return total; }
        bool isExhausted() override            { return position >= total; }
        juce::int64 getPosition() override     { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // A seek out of range is clamped and still succeeds; past the end it lands on total,
            // where read returns 0.
            position = juce::jlimit ((juce::int64) 0, total, newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            auto* out = static_cast<char*> (destination);
            const auto headerSize = (juce::int64) header.getSize();
            // Capped at what remains, so chunks lying behind the audio in the original are not
            // read as audio.
            auto wanted = (int) juce::jmin ((juce::int64) juce::jmax (0, maxBytes), total - position);
            auto done = 0;

            if (position < headerSize && wanted > 0)
            {
                const auto count = (int) juce::jmin ((juce::int64) wanted, headerSize - position);
                std::memcpy (out, static_cast<const char*> (header.getData()) + position, (size_t) count);
                done += count;
                wanted -= count;
                position += count;
            }

            if (wanted > 0)
            {
                // With a 44-byte header, audioStart 100 and position 40, a read of 10 takes 4
                // header bytes, then seeks the original to 100 + 44 - 44 = 100 for the other 6.
                if (! original->setPosition (audioStart + position - headerSize))
                    return done;

                // Position advances only by what arrived, so the next call resumes after a short
                // read.
                const auto count = juce::jmax (0, original->read (out + done, wanted));
                done += count;
                position += count;
            }

            return done;
        }

    private:
        juce::MemoryBlock header;
        juce::int64 audioStart = 0, total = 0, position = 0;
        std::unique_ptr<juce::InputStream> original;
    };
}

std::optional<juce::int64> checkedAdd (juce::int64 a, juce::int64 b)
{
    juce::int64 sum = 0;
    // The builtin reports overflow, where a plain signed addition would be undefined behaviour.
    if (__builtin_add_overflow (a, b, &sum))
        return {};
    return sum;
}

std::optional<juce::int64> checkedMultiply (juce::int64 a, juce::int64 b)
{
    juce::int64 product = 0;
    if (__builtin_mul_overflow (a, b, &product))
        return {};
    return product;
}

AudioContainer parseAudioContainer (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    juce::MemoryBlock start;

    if (total < 12 || ! readAt (stream, 0, 12, start))
        return {};

    const auto* bytes = static_cast<const char*> (start.getData());

    // RIFF sizes are little-endian, FORM sizes below big-endian.
    if ((isId (bytes, "RIFF") || isId (bytes, "RF64")) && isId (bytes + 8, "WAVE"))
        return parseWav (stream, total, isId (bytes, "RF64"), le32 (bytes + 4));

    if (isId (bytes, "FORM") && (isId (bytes + 8, "AIFF") || isId (bytes + 8, "AIFC")))
        return parseAiff (stream, total, bytes + 8, be32 (bytes + 4));

    return {};
}

std::unique_ptr<juce::InputStream> canonicalStream (const AudioContainer& container, std::unique_ptr<juce::InputStream> original)
{
    return std::make_unique<CanonicalStream> (container, std::move (original));
}
