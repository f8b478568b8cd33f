#include "formats/AudioContainer.h"

namespace
{
    constexpr int maximumChannels = 64;
    constexpr juce::uint32 maximumSampleRate = 768000;
    constexpr juce::int64 maximumFormatChunkBytes = 1024;

    using Verdict = AudioContainer::Verdict;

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

    // Exactly count bytes at position, or false.
    bool readAt (juce::InputStream& stream, juce::int64 position, juce::int64 count, juce::MemoryBlock& into)
    {
        into.setSize ((size_t) count);
        return stream.setPosition (position)
            && (juce::int64) stream.read (into.getData(), (int) count) == count;
    }

    struct Chunk
    {
        char id[4];
        juce::int64 bodyStart = 0;
        juce::int64 length = 0;
    };

    bool isReadableSampleSize (int bits)
    {
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    bool isReadableLayout (int channels, int bits)
    {
        return channels >= 1 && channels <= maximumChannels && isReadableSampleSize (bits);
    }

    //==============================================================================
    // WAV and RF64

    // The subformats of an extensible format chunk that the reader decodes:
    // integer PCM, float, and the ambisonic form of PCM.
    bool isReadableSubformat (const juce::uint8* guid, bool& isFloat)
    {
        static constexpr juce::uint8 standardTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        static constexpr juce::uint8 ambisonicTail[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
        const auto first = le32 (guid);
        isFloat = first == 3;

        if (std::memcmp (guid + 4, standardTail, 12) == 0)
            return first == 1 || first == 3;

        return first == 1 && std::memcmp (guid + 4, ambisonicTail, 12) == 0;
    }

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
            if (length < 40 || ! isReadableSubformat (bytes + 24, isFloat))
                return false;
        }
        else if (format != 1 && format != 3)
        {
            return false;
        }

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
            if (position + 8 > length)
                return false;

            const auto* sub = bytes + position;
            const auto subLength = (juce::int64) le32 (sub + 4);
            const auto minimum = isId (sub, "ltxt") ? 20 : (isId (sub, "labl") || isId (sub, "note")) ? 4 : 0;

            if (subLength < minimum || position + 8 + subLength > length)
                return false;

            position += 8 + subLength + (subLength & 1);
        }

        return true;
    }

    //==============================================================================
    // XML, in axml and iXML chunks

    // The reader parses these chunks' XML recursively, a few frames of stack
    // per level of nesting, so deep nesting runs it out of stack. We keep XML
    // only when a walk of it, taking each character as the reader's parser
    // does, finds well-formed tags, processing instructions only before the
    // first element, no DTD (whose entities could hide
    // elements from the walk), only predefined and numeric entities (an
    // unknown one makes the parser skip to the next ';', past tags the walk
    // would count), and at most this many levels. Anything else is left out.
    constexpr int maximumXmlDepth = 64;

    using XmlText = juce::String::CharPointerType;

    // The framework's character pointer, which the parser and our walk step
    // with, steps over a character by its first byte alone: a sequence cut
    // short takes it past a zero byte or the text's end, where the walk and
    // the parser could part ways. Only well-formed UTF-8 (no overlong forms,
    // surrogates or code points past U+10FFFF; zero bytes allowed) is walked
    // or handed on.
    bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = bytes[i];
            const size_t length = lead < 0x80 ? 1 : (lead >= 0xc2 && lead <= 0xdf) ? 2
                                : (lead >= 0xe0 && lead <= 0xef) ? 3 : (lead >= 0xf0 && lead <= 0xf4) ? 4 : 0;

            if (length == 0 || size - i < length)
                return false;

            for (size_t k = 1; k < length; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            const auto second = length > 1 ? bytes[i + 1] : 0;

            if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)
                 || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
                return false;

            i += length;
        }

        return true;
    }

    bool startsWith (XmlText p, const char* text)
    {
        return p.compareUpTo (juce::CharPointer_ASCII (text), (int) std::strlen (text)) == 0;
    }

    // Moves past the next terminator; false when there is none.
    bool skipPast (XmlText& p, const char* terminator)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (at < 0)
            return false;

        p += at + (int) std::strlen (terminator);
        return true;
    }

    bool isXmlNameCharacter (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipXmlSpace (XmlText& p)
    {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
    }

    // At '&': moves past a predefined or numeric entity, which the parser
    // reads exactly to its ';'; false for any other.
    bool skipXmlEntity (XmlText& p)
    {
        ++p;

        for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (p, name))
            {
                p += (int) std::strlen (name);
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const auto isHex = *p == 'x';
        auto digits = 0;

        if (isHex)
            ++p;

        while (isHex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'))
        {
            ++p;
            ++digits;
        }

        if (digits < 1 || digits > (isHex ? 8 : 12) || *p != ';')
            return false;

        ++p;
        return true;
    }

    // At a tag's name: moves past the tag, counting the level it opens.
    bool skipXmlTag (XmlText& p, int& depth)
    {
        if (! isXmlNameCharacter (*p))
            return false;

        while (isXmlNameCharacter (*p))
            ++p;

        for (;;)
        {
            skipXmlSpace (p);

            if (startsWith (p, "/>"))
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                return ++depth <= maximumXmlDepth;
            }

            // An attribute: a name, '=' and a quoted value.
            if (! isXmlNameCharacter (*p))
                return false;

            while (isXmlNameCharacter (*p))
                ++p;

            skipXmlSpace (p);

            if (*p != '=')
                return false;

            ++p;
            skipXmlSpace (p);
            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            for (++p; *p != quote; )
            {
                if (*p == 0)
                    return false;

                if (*p != '&')
                    ++p;
                else if (! skipXmlEntity (p))
                    return false;
            }

            ++p;
        }
    }
}

bool isXmlTheReaderParsesSafely (const juce::MemoryBlock& body)
{
    if (! isWellFormedUtf8 (static_cast<const juce::uint8*> (body.getData()), body.getSize()))
        return false;

    // The text exactly as the reader makes it from the chunk.
    const auto text = body.toString();
    auto p = text.getCharPointer();
    auto depth = 0;
    auto hasElement = false;

    while (! p.isEmpty())
    {
        if (*p == '&')
        {
            if (! skipXmlEntity (p))
                return false;

            continue;
        }

        if (*p != '<')
        {
            ++p;
            continue;
        }

        // A section left open runs to the end, where the parser stops too.
        if (startsWith (p, "<!--"))
        {
            p += 4;
            if (! skipPast (p, "-->"))
                return true;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            p += 9;
            if (! skipPast (p, "]]>"))
                return true;
        }
        else if (startsWith (p, "<?"))
        {
            // Inside an element the parser skips a processing instruction,
            // finds text, steps back before it to read the text, and meets
            // it again, for ever: only the prologue may hold one.
            if (hasElement)
                return false;

            p += 2;
            if (! skipPast (p, "?>"))
                return true;
        }
        else if (startsWith (p, "</"))
        {
            if (! skipPast (p, ">"))
                return true;

            depth = juce::jmax (0, depth - 1);
        }
        else if (! skipXmlTag (++p, depth))
        {
            return false;
        }
        else
        {
            hasElement = true;
        }
    }

    return true;
}

namespace
{
    bool isKeptWavMetadata (const char* id)
    {
        for (const auto* kept : { "bext", "smpl", "inst", "cue ", "acid", "Trkn", "axml", "iXML", "LIST" })
            if (isId (id, kept))
                return true;

        return false;
    }

    void appendChunk (juce::MemoryOutputStream& out, const char* id, const void* body, size_t length, bool bigEndian)
    {
        out.write (id, 4);
        if (bigEndian)  out.writeIntBigEndian ((int) length);
        else            out.writeInt ((int) length);
        out.write (body, length);
        if ((length & 1) != 0)
            out.writeByte (0);
    }

    void writeCanonicalWav (AudioContainer& result, const juce::MemoryBlock& format, const juce::MemoryBlock& metadata)
    {
        const auto formatChunk = 8 + (juce::int64) format.getSize() + (juce::int64) (format.getSize() & 1);
        const auto afterWave = formatChunk + (juce::int64) metadata.getSize() + 8 + result.audioBytes;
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

    AudioContainer parseWav (juce::InputStream& stream, juce::int64 total, bool isRF64, juce::uint32 riffSize)
    {
        juce::int64 position = 12;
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

            if (riffSize64 > (juce::uint64) std::numeric_limits<juce::int64>::max() - 8)
                return refused();

            end = juce::jmin (total, 8 + (juce::int64) riffSize64);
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
                appendChunk (metadata, chunk.id, bytes.getData(), bytes.getSize(), false);
            }

            position = *bodyEnd + (chunk.length & 1);
        }

        if (! hasFormat || ! hasData)
            return refused();

        const auto bytesPerFrame = (juce::int64) result.channels * result.bitsPerSample / 8;
        result.frames = result.audioBytes / bytesPerFrame;
        result.audioBytes = result.frames * bytesPerFrame;
        result.verdict = Verdict::accepted;
        writeCanonicalWav (result, format, metadata.getMemoryBlock());
        return result;
    }

    //==============================================================================
    // AIFF and AIFF-C

    // The 80-bit extended float of an AIFF sample rate, as the reader decodes
    // it; zero for anything it refuses.
    juce::uint32 aiffSampleRate (const juce::uint8* tenBytes)
    {
        const int exponentHigh = tenBytes[0];

        if ((exponentHigh & 0x80) != 0 || exponentHigh <= 0x3f || exponentHigh > 0x40
            || (exponentHigh == 0x40 && tenBytes[1] > 0x1c))
            return 0;

        const auto shift = 16414 - (int) be16 (tenBytes);
        return shift >= 0 && shift < 32 ? be32 (tenBytes + 2) >> shift : 0;
    }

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
                    const auto text = (juce::int64) bytes[position + 6];
                    position += 7 + text + ((text & 1) == 0 ? 1 : 0);
                }
                else
                {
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

    void writeCanonicalAiff (AudioContainer& result, const char* type, juce::MemoryBlock common, const juce::MemoryBlock& metadata)
    {
        const auto frames = (juce::uint32) result.frames;
        auto* framesField = static_cast<juce::uint8*> (common.getData()) + 2;
        framesField[0] = (juce::uint8) (frames >> 24);
        framesField[1] = (juce::uint8) (frames >> 16);
        framesField[2] = (juce::uint8) (frames >> 8);
        framesField[3] = (juce::uint8) frames;

        const auto commonChunk = 8 + (juce::int64) common.getSize() + (juce::int64) (common.getSize() & 1);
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
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        out.flush();
        result.header = out.getMemoryBlock();
    }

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
                if (isCommon || isSound || ! (hasCommon && hasSound))
                    return refused();
                break;
            }

            if (isCommon)
            {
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

            position = bodyEnd + (bodyEnd & 1);
        }

        if (! hasCommon || ! hasSound)
            return refused();

        const auto bytesPerFrame = (juce::int64) result.channels * result.bitsPerSample / 8;
        result.frames = juce::jmin (result.frames, result.audioBytes / bytesPerFrame,
                                    (juce::int64) std::numeric_limits<int>::max());
        result.audioBytes = result.frames * bytesPerFrame;
        result.verdict = Verdict::accepted;
        writeCanonicalAiff (result, type, common, metadata.getMemoryBlock());
        return result;
    }

    //==============================================================================
    /** The canonical header, then the audio bytes read from where they lie. */
    class CanonicalStream  : public juce::InputStream
    {
    public:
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
            position = juce::jlimit ((juce::int64) 0, total, newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            auto* out = static_cast<char*> (destination);
            const auto headerSize = (juce::int64) header.getSize();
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
                if (! original->setPosition (audioStart + position - headerSize))
                    return done;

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
