#include <gtest/gtest.h>
#include "formats/AudioContainer.h"
#include "formats/AudioReaders.h"
#include "support/WholeBufferRender.h"
#include "support/AudioFixtures.h"
#include "support/Sanitizers.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // A sanitizer reserves address space of its own.
    constexpr bool addressSpaceCanBeLimited = ! (builtWithAddressSanitizer || builtWithThreadSanitizer);

    // Little- and big-endian pieces of a container, written in order.
    struct Bytes
    {
        juce::MemoryOutputStream out;

        Bytes& id (const char* four)        { out.write (four, 4); return *this; }
        Bytes& le16 (int v)                 { out.writeShort ((short) v); return *this; }
        Bytes& le32 (juce::uint32 v)        { out.writeInt ((int) v); return *this; }
        Bytes& le64 (juce::uint64 v)        { out.writeInt64 ((juce::int64) v); return *this; }
        Bytes& be16 (int v)                 { out.writeShortBigEndian ((short) v); return *this; }
        Bytes& be32 (juce::uint32 v)        { out.writeIntBigEndian ((int) v); return *this; }
        Bytes& zeros (int count)            { out.writeRepeatedByte (0, (size_t) count); return *this; }
        Bytes& raw (const juce::MemoryBlock& b) { out.write (b.getData(), b.getSize()); return *this; }

        // A PCM format chunk.
        Bytes& pcmFormat (int channels, juce::uint32 rate, int bits)
        {
            return id ("fmt ").le32 (16).le16 (1).le16 (channels).le32 (rate)
                   .le32 (rate * (juce::uint32) (channels * bits / 8)).le16 (channels * bits / 8).le16 (bits);
        }

        juce::MemoryBlock block()           { out.flush(); return out.getMemoryBlock(); }
    };

    // Decodes bytes as a job does, in a child with an alarm: a spin fails the
    // test instead of hanging it, and a crash fails it instead of ending it.
    // The child may also run with little address space. Returns the child's
    // exit code: 0 decoded, 1 refused, or -signal.
    int decodeInChild (const juce::MemoryBlock& bytes, rlim_t addressSpace = 0)
    {
        const auto child = ::fork();

        if (child == 0)
        {
            ::alarm (20);

            if (addressSpace != 0)
            {
                const rlimit limit { addressSpace, addressSpace };
                ::setrlimit (RLIMIT_AS, &limit);
            }

            juce::AudioFormatManager formats;
            registerReadableFormats (formats);
            juce::AudioBuffer<float> samples;
            double rate = 0.0;
            ::_exit (readWholeSource (readerForBytes (formats, bytes), samples, rate) ? 0 : 1);
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
    }

    juce::MemoryBlock twoFramesOfStereo16()
    {
        return Bytes().le16 (100).le16 (-100).le16 (200).le16 (-200).block();
    }
}

// Files that once made the framework's readers spin, divide by zero or write
// through a null pointer, each decoded in a child that must come back.
TEST (AudioContainer, HeadersThatSpunOrKilledTheReaderAreHandledInBoundedTime)
{
    const auto audio = twoFramesOfStereo16();
    struct Case { juce::MemoryBlock bytes; int expected; const char* what; };

    std::vector<Case> cases;

    // A last LIST chunk that runs past the end: the tail of a file is missing.
    cases.push_back ({ Bytes().id ("RIFF").le32 (56).id ("WAVE").pcmFormat (2, 44100, 16)
                              .id ("data").le32 (8).raw (audio).id ("LIST").le32 (1000).id ("adtl").block(),
                       0, "a trailing LIST cut off" });

    // RF64 whose 64-bit data size overflows a position.
    cases.push_back ({ Bytes().id ("RF64").le32 (0xffffffff).id ("WAVE")
                              .id ("ds64").le32 (28).le64 (88).le64 (0x7ffffffffffffff0ull).le64 (2).le32 (0)
                              .pcmFormat (2, 44100, 16).id ("data").le32 (0xffffffff).raw (audio).raw (audio).block(),
                       1, "RF64 data size near 2^63" });

    // RF64 whose ds64 and data chunk disagree, hiding a second format chunk
    // with 65 bits, a rate of -1 and a byte rate of INT_MIN.
    cases.push_back ({ Bytes().id ("RF64").le32 (0xffffffff).id ("WAVE")
                              .id ("ds64").le32 (28).le64 (112).le64 (16).le64 (4).le32 (0)
                              .pcmFormat (2, 44100, 16).id ("data").le32 (0xffffffff).raw (audio).raw (audio)
                              .id ("fmt ").le32 (16).le16 (1).le16 (2).le32 (0xffffffff).le32 (0x80000000).le16 (4).le16 (65).block(),
                       1, "RF64 sizes that disagree" });

    // RF64 announcing 2^62 frames of one 8-bit channel: their size as floats wraps to 0.
    cases.push_back ({ Bytes().id ("RF64").le32 (0xffffffff).id ("WAVE")
                              .id ("ds64").le32 (28).le64 (0x4000000000000030ull).le64 (0x4000000000000000ull).le64 (0x4000000000000000ull).le32 (0)
                              .pcmFormat (1, 8000, 8).id ("data").le32 (0xffffffff).raw (audio).block(),
                       1, "RF64 of 2^62 frames" });

    // The same data chunk announcing 4 GiB, and a data chunk before any format.
    cases.push_back ({ Bytes().id ("RIFF").le32 (44).id ("WAVE").pcmFormat (2, 44100, 16)
                              .id ("data").le32 (0xfffffff0).raw (audio).block(),
                       1, "a data chunk longer than the file" });
    cases.push_back ({ Bytes().id ("RIFF").le32 (44).id ("WAVE").id ("data").le32 (8).raw (audio)
                              .pcmFormat (2, 44100, 16).block(),
                       0, "the audio before its format" });

    for (const auto& c : cases)
        EXPECT_EQ (decodeInChild (c.bytes), c.expected) << c.what;
}

// A metadata chunk of gigabytes made the reader allocate its length with a
// block that does not throw, then write through null when memory was short.
TEST (AudioContainer, HugeMetadataChunksNeverReachTheReader)
{
    const auto audio = twoFramesOfStereo16();
    const rlim_t addressSpace = addressSpaceCanBeLimited ? (rlim_t) 1536 << 20 : 0;

    for (const auto* chunk : { "bext", "smpl", "inst", "cue ", "LIST" })
    {
        // After the audio: the file is read without it. Before: no audio is found.
        const auto after = Bytes().id ("RIFF").le32 (0xffffffff).id ("WAVE").pcmFormat (2, 44100, 16)
                                  .id ("data").le32 (8).raw (audio).id (chunk).le32 (0xc0000000).zeros (64).block();
        const auto before = Bytes().id ("RIFF").le32 (0xffffffff).id ("WAVE").pcmFormat (2, 44100, 16)
                                   .id (chunk).le32 (0xc0000000).zeros (64).id ("data").le32 (8).raw (audio).block();

        EXPECT_EQ (decodeInChild (after, addressSpace), 0) << chunk;
        EXPECT_EQ (decodeInChild (before, addressSpace), 1) << chunk;
    }

    const auto aiff = Bytes().id ("FORM").be32 (0xffffffff).id ("AIFF")
                             .id ("COMM").be32 (18).be16 (2).be32 (2).be16 (16).be16 (0x400e).be32 (0xac440000).be32 (0)
                             .id ("SSND").be32 (16).be32 (0).be32 (0).raw (audio)
                             .id ("INST").be32 (0xc0000000).zeros (64).block();
    EXPECT_EQ (decodeInChild (aiff, addressSpace), 0) << "AIFF INST";

    // An adtl list whose label is shorter than its identifier would make the
    // reader read the rest of the file as text: the list is left out.
    const auto shortLabel = Bytes().id ("RIFF").le32 (0xffffffff).id ("WAVE").pcmFormat (2, 44100, 16)
                                   .id ("LIST").le32 (12).id ("adtl").id ("labl").le32 (0)
                                   .id ("data").le32 (8).raw (audio).block();
    juce::MemoryInputStream stream (shortLabel, false);
    const auto container = parseAudioContainer (stream);
    ASSERT_EQ (container.verdict, AudioContainer::Verdict::accepted);
    EXPECT_EQ (container.header.getSize(), 12u + 24u + 8u);
}

// The reader parses axml and iXML recursively: XML nested 40,000 deep, in a
// chunk well under the size we keep, ran it out of stack; a processing
// instruction before text inside an element made it loop for ever.
TEST (AudioContainer, XmlThatCrashesOrHangsTheParserNeverReachesIt)
{
    const auto audio = twoFramesOfStereo16();
    const juce::String shapes[] = { juce::String::repeatedString ("<a>", 40000), "<a><?pi?>text</a>", "<a> <?pi?> text</a>" };

    for (const auto& shape : shapes)
    {
        for (const auto* chunk : { "axml", "iXML" })
        {
            juce::MemoryBlock xml (shape.toRawUTF8(), shape.getNumBytesAsUTF8() + (shape.getNumBytesAsUTF8() & 1));
            const auto file = Bytes().id ("RIFF").le32 (0xffffffff).id ("WAVE").pcmFormat (2, 44100, 16)
                                     .id (chunk).le32 ((juce::uint32) xml.getSize()).raw (xml)
                                     .id ("data").le32 (8).raw (audio).block();
            EXPECT_EQ (decodeInChild (file), 0) << chunk << ": " << shape.substring (0, 30);
        }
    }
}

// Which XML is handed on: what the parser nests no deeper than 64, walked as
// it walks it, whatever hides tags from a simpler count.
TEST (AudioContainer, XmlIsKeptOnlyWhenTheParserNestsItShallowly)
{
    const auto nestedTimes = [] (int levels, const char* inside) { return juce::String::repeatedString ("<a>", levels) + inside
                                                                          + juce::String::repeatedString ("</a>", levels); };
    const auto flat = "<BWFXML>" + juce::String::repeatedString ("<TRACK n=\"1\" t='a&amp;b'>x &lt; y &#60; &#x3c;</TRACK><e/>", 5000) + "</BWFXML>";
    const auto overlongOpen = [] (int times)
    {
        juce::MemoryOutputStream out;   // "<a>" with '<' and '>' as overlong UTF-8
        for (int i = 0; i < times; ++i)
            out.write ("\xc0\xbc" "a" "\xc0\xbe", 5);
        return out.getMemoryBlock();
    };

    struct Case { juce::MemoryBlock xml; bool kept; const char* what; };
    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    std::vector<Case> cases;
    cases.push_back ({ text (juce::String::repeatedString ("<a>", 40000)), false, "40,000 levels" });
    cases.push_back ({ text (nestedTimes (64, "x")), true, "64 levels" });
    cases.push_back ({ text (nestedTimes (65, "x")), false, "65 levels" });
    cases.push_back ({ text ("<?xml version=\"1.0\"?><?pi <a> ?><!-- a --><r><![CDATA[<<<]]><!-- b -->x</r>"), true, "prologue, comment, CDATA" });
    cases.push_back ({ text ("<r><?pi?>x</r>"), false, "a processing instruction inside an element" });
    cases.push_back ({ text (flat), true, "5000 elements side by side" });
    cases.push_back ({ text (juce::String::repeatedString ("<a>&x</a>;", 100)), false, "an unknown entity skips closing tags" });
    cases.push_back ({ text (juce::String::repeatedString ("<a><!-- </a> -->", 100)), false, "closing tags in comments" });
    cases.push_back ({ text (juce::String::repeatedString ("<a><![CDATA[</a>]]>", 100)), false, "closing tags in CDATA" });
    cases.push_back ({ text (juce::String::repeatedString ("<a>/>", 100)), false, "'/>' in text" });
    cases.push_back ({ text (juce::String::repeatedString ("<a x='/>'>", 100)), false, "'/>' in an attribute" });
    cases.push_back ({ text ("<!DOCTYPE a [<!ENTITY e \"<a>\">]><a>&e;</a>"), false, "a DTD" });
    cases.push_back ({ text ("<a x=1></a>"), false, "an unquoted attribute" });
    cases.push_back ({ text ("< a></a>"), false, "a space before a tag's name" });
    cases.push_back ({ overlongOpen (100), false, "overlong UTF-8 the parser reads as '<' and '>'" });
    cases.push_back ({ text ("<a>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5</a>"), true, "UTF-8 of two, three and four bytes" });
    cases.push_back ({ juce::MemoryBlock ("<a>x\xf0", 6), false, "a sequence cut off by the end" });
    cases.push_back ({ juce::MemoryBlock ("<a>\xe2\0\0<a><a>", 12), false, "a sequence whose length would step over zero bytes" });

    for (const auto& c : cases)
        EXPECT_EQ (isXmlTheReaderParsesSafely (c.xml), c.kept) << c.what;
}

// Ordinary XML still reaches the reader: the ISRC an axml chunk carries.
TEST (AudioContainer, ShallowXmlKeepsItsMetadata)
{
    const juce::String axml = "<ebucore:ebuCoreMain><ebucore:coreMetadata><ebucore:identifier><dc:identifier>ISRC:GB-ABC-01-23456"
                              "</dc:identifier></ebucore:identifier></ebucore:coreMetadata></ebucore:ebuCoreMain>";
    juce::MemoryBlock xml (axml.toRawUTF8(), axml.getNumBytesAsUTF8() + (axml.getNumBytesAsUTF8() & 1));
    const auto file = Bytes().id ("RIFF").le32 (0xffffffff).id ("WAVE").pcmFormat (2, 44100, 16)
                             .id ("axml").le32 ((juce::uint32) xml.getSize()).raw (xml)
                             .id ("data").le32 (8).raw (twoFramesOfStereo16()).block();

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    auto reader = readerForBytes (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::internationalStandardRecordingCode], "GB-ABC-01-23456");
}

// What the reader is handed is a file of its own: the format, the metadata
// we keep, and the audio bytes where they lie.
TEST (AudioContainer, ReadersGetACanonicalFileWithTheSoundMetadata)
{
    juce::WavAudioFormat wav;
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "Title");
    metadata.set (juce::WavAudioFormat::bwavDescription, "Description");
    const auto signal = rampSignal (2, 4800);

    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false),
                                                                              48000.0, 2, 24, metadata, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, 4800));
    }

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    auto reader = readerForBytes (formats, bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4800);
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoTitle], "Title");
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::bwavDescription], "Description");

    juce::AudioBuffer<float> samples (2, 4800);
    ASSERT_TRUE (reader->read (&samples, 0, 4800, 0, true, true));
    EXPECT_NEAR (samples.getSample (1, 4799), signal.getSample (1, 4799), 1.0e-6f);

    // A WAV written as a stream, its sizes never filled in, runs to the end.
    const auto audio = twoFramesOfStereo16();
    const auto streamed = Bytes().id ("RIFF").le32 (0xffffffff).id ("WAVE").pcmFormat (2, 44100, 16)
                                 .id ("data").le32 (0xffffffff).raw (audio).block();
    juce::MemoryInputStream streamedInput (streamed, false);
    const auto container = parseAudioContainer (streamedInput);
    ASSERT_EQ (container.verdict, AudioContainer::Verdict::accepted);
    EXPECT_EQ (container.frames, 2);
}

namespace
{
    // A 5 GiB RF64 file made up on the fly: its header, then zeros.
    class LargeRf64Stream  : public juce::InputStream
    {
    public:
        static constexpr juce::int64 audioBytes = (juce::int64) 5 << 30;

        LargeRf64Stream()
        {
            header = Bytes().id ("RF64").le32 (0xffffffff).id ("WAVE")
                            .id ("ds64").le32 (28).le64 ((juce::uint64) (audioBytes + 72)).le64 ((juce::uint64) audioBytes)
                            .le64 ((juce::uint64) audioBytes / 4).le32 (0)
                            .pcmFormat (2, 48000, 16).id ("data").le32 (0xffffffff).block();
        }

        juce::int64 getTotalLength() override  { return (juce::int64) header.getSize() + audioBytes; }
        bool isExhausted() override            { return position >= getTotalLength(); }
        juce::int64 getPosition() override     { return position; }
        bool setPosition (juce::int64 p) override  { position = juce::jlimit ((juce::int64) 0, getTotalLength(), p); return true; }

        int read (void* destination, int count) override
        {
            const auto n = (int) juce::jmin ((juce::int64) count, getTotalLength() - position);
            for (int i = 0; i < n; ++i)
            {
                const auto at = position + i;
                static_cast<char*> (destination)[i] = at < (juce::int64) header.getSize() ? static_cast<const char*> (header.getData())[at] : 0;
            }
            position += n;
            return n;
        }

        juce::MemoryBlock header;
        juce::int64 position = 0;
    };
}

// Past 4 GiB the canonical file is itself RF64, and the reader sees every frame.
TEST (AudioContainer, AudioPastFourGigabytesIsHandedOnAsRf64)
{
    auto source = std::make_unique<LargeRf64Stream>();
    const auto container = parseAudioContainer (*source);
    ASSERT_EQ (container.verdict, AudioContainer::Verdict::accepted);
    EXPECT_EQ (container.frames, LargeRf64Stream::audioBytes / 4);
    EXPECT_EQ (juce::String (static_cast<const char*> (container.header.getData()), 4), "RF64");

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (canonicalStream (container, std::move (source)).release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, LargeRf64Stream::audioBytes / 4);
    EXPECT_EQ (reader->numChannels, 2u);

    juce::AudioBuffer<float> tail (2, 16);
    EXPECT_TRUE (reader->read (&tail, 0, 16, reader->lengthInSamples - 16, true, true));
}

// A FLAC frame damaged on the way is no silence to export: libFLAC hands such
// a frame on as zeros, and the read of it fails instead.
TEST (AudioContainer, ADamagedFlacFrameFailsTheReadInsteadOfReadingAsSilence)
{
    const auto intact = encodeFlac (rampSignal (2, 48000), 48000.0, 16);
    EXPECT_EQ (decodeInChild (intact), 0);

    for (const auto where : { 0.3, 0.6, 0.9 })
    {
        auto damaged = intact;
        static_cast<char*> (damaged.getData())[(size_t) ((double) damaged.getSize() * where)] ^= 0x5a;
        EXPECT_EQ (decodeInChild (damaged), 1) << "a byte changed " << where * 100 << " % in";
    }
}

TEST (AudioContainer, SizeArithmeticRefusesOverflow)
{
    const auto big = std::numeric_limits<juce::int64>::max();
    EXPECT_FALSE (checkedAdd (big, 1).has_value());
    EXPECT_EQ (checkedAdd (big - 1, 1), big);
    EXPECT_FALSE (checkedMultiply ((juce::int64) 1 << 62, 4).has_value());
    EXPECT_EQ (checkedMultiply ((juce::int64) 1 << 31, 4), (juce::int64) 1 << 33);
}
