// Sources past 4 GiB, made on the fly by the loopback server from a formula
// per byte offset: nothing that size is stored, by the test or by Kelo.
#include <gtest/gtest.h>
#include "export/AudioReaders.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryHome.h"

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int headerBytes = 80;
    constexpr juce::int64 fourGiB = (juce::int64) 1 << 32;

    // Channel c of frame n, as 16 bits: repeats every 65536 frames.
    juce::int16 sampleAt (juce::int64 frame, int channel)
    {
        return (juce::int16) (juce::uint16) ((frame * 31 + channel * 12345) & 0xffff);
    }

    void put32 (juce::MemoryBlock& block, juce::uint32 value)  { block.append (&value, 4); }
    void put64 (juce::MemoryBlock& block, juce::uint64 value)  { block.append (&value, 8); }
    void put16 (juce::MemoryBlock& block, juce::uint16 value)  { block.append (&value, 2); }

    // A header, then one period of the audio's bytes repeated to the given
    // length, made where asked.
    LoopbackServer::Response generatedSource (juce::MemoryBlock header, juce::int64 length, bool bigEndian)
    {
        const auto headerSize = (juce::int64) header.getSize();
        auto pattern = std::make_shared<std::vector<char>> ((size_t) 65536 * 4);
        for (juce::int64 n = 0; n < 65536; ++n)
            for (int c = 0; c < 2; ++c)
            {
                const auto value = (juce::uint16) sampleAt (n, c);
                const auto at = (size_t) (n * 4 + c * 2);
                (*pattern)[at + (bigEndian ? 1 : 0)] = (char) (value & 0xff);
                (*pattern)[at + (bigEndian ? 0 : 1)] = (char) (value >> 8);
            }

        LoopbackServer::Response response;
        response.acceptsRanges = true;
        response.generatedLength = length;
        response.generate = [header, headerSize, pattern] (juce::int64 offset, char* destination, size_t count)
        {
            for (size_t i = 0; i < count;)
            {
                const auto at = offset + (juce::int64) i;

                if (at < headerSize)
                {
                    destination[i++] = static_cast<const char*> (header.getData())[at];
                    continue;
                }

                const auto inPattern = (size_t) ((at - headerSize) % (juce::int64) pattern->size());
                const auto n = juce::jmin (count - i, pattern->size() - inPattern);
                std::memcpy (destination + i, pattern->data() + inPattern, n);
                i += n;
            }
        };
        return response;
    }

    // A 16-bit stereo RF64 file of the given number of audio bytes.
    LoopbackServer::Response rf64Source (juce::int64 dataBytes)
    {
        juce::MemoryBlock header;
        header.append ("RF64", 4);    put32 (header, 0xffffffff);   header.append ("WAVE", 4);
        header.append ("ds64", 4);    put32 (header, 28);
        put64 (header, (juce::uint64) (headerBytes - 8 + dataBytes));  put64 (header, (juce::uint64) dataBytes);
        put64 (header, (juce::uint64) (dataBytes / 4));                put32 (header, 0);
        header.append ("fmt ", 4);    put32 (header, 16);  put16 (header, 1);  put16 (header, 2);
        put32 (header, 48000);        put32 (header, 48000 * 4);  put16 (header, 4);  put16 (header, 16);
        header.append ("data", 4);    put32 (header, 0xffffffff);
        return generatedSource (header, headerBytes + dataBytes, false);
    }

    void putBig32 (juce::MemoryBlock& block, juce::uint32 value)
    {
        const juce::uint8 bytes[] = { (juce::uint8) (value >> 24), (juce::uint8) (value >> 16), (juce::uint8) (value >> 8), (juce::uint8) value };
        block.append (bytes, 4);
    }

    // A 16-bit stereo AIFF file at 48 kHz of the given number of audio bytes.
    LoopbackServer::Response aiffSource (juce::int64 dataBytes)
    {
        static constexpr juce::uint8 rate48k[] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        juce::MemoryBlock header;
        header.append ("FORM", 4);  putBig32 (header, (juce::uint32) (4 + 26 + 16 + dataBytes));  header.append ("AIFF", 4);
        header.append ("COMM", 4);  putBig32 (header, 18);
        header.append ("\0\2", 2);  putBig32 (header, (juce::uint32) (dataBytes / 4));  header.append ("\0\x10", 2);
        header.append (rate48k, sizeof (rate48k));
        header.append ("SSND", 4);  putBig32 (header, (juce::uint32) (8 + dataBytes));  putBig32 (header, 0);  putBig32 (header, 0);
        return generatedSource (header, (juce::int64) header.getSize() + dataBytes, true);
    }

    juce::var answerTo (EditorHarness& page, const juce::String& payload)
    {
        const auto before = page.scripts.size();
        page.send (R"({"type":"export-audio","payload":)" + payload + "}");
        if (! page.waitForMessages (before + 1, 600000))
            return {};
        return juce::JSON::parse (page.sentMessages()[before]);
    }
}

// A region that lies past the first 4 GiB of a source is read where it lies,
// with its samples, and little else is fetched.
TEST (LongSource, ARegionPastFourGigabytesIsReadWhereItLies)
{
    TemporaryHome home;
    LoopbackServer server;
    server.serve ("/long.wav", rf64Source (fourGiB + 4 * 48000 * 60));
    EditorHarness page;

    const auto startFrame = (juce::int64) 22400 * 48000;   // past 2^30 frames, 4 GiB in
    const auto answer = answerTo (page, R"({"id":"r","url":")" + server.url ("/long.wav")
                                        + R"(","edits":{"start":22400,"end":22400.05},"bitDepth":24})");
    ASSERT_EQ (answer["type"].toString(), "audio-exported");

    const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));
    ASSERT_EQ (written.samples.getNumSamples(), 2400);
    for (int i = 0; i < 2400; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (written.samples.getSample (c, i), sampleAt (startFrame + i, c) / 32768.0f, 2.5e-7f) << "frame " << i;

    EXPECT_LE (server.bytesSentFor ("/long.wav"), (juce::int64) 4 << 20);
}

// An AIFF is at most 4 GiB, and one past 2 GiB is read to its end: a region
// far into it has its samples.
TEST (LongSource, ARegionPastTwoGigabytesOfAnAiffIsRead)
{
    TemporaryHome home;
    LoopbackServer server;
    server.serve ("/long.aiff", aiffSource (((juce::int64) 1 << 31) + 4 * 48000 * 60));
    EditorHarness page;

    const auto startFrame = (juce::int64) 11200 * 48000;   // 2.09 GB in
    const auto answer = answerTo (page, R"({"id":"a","url":")" + server.url ("/long.aiff")
                                        + R"(","edits":{"start":11200,"end":11200.05},"bitDepth":24})");
    ASSERT_EQ (answer["type"].toString(), "audio-exported") << juce::JSON::toString (answer);

    const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));
    ASSERT_EQ (written.samples.getNumSamples(), 2400);
    for (int i = 0; i < 2400; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (written.samples.getSample (c, i), sampleAt (startFrame + i, c) / 32768.0f, 2.5e-7f) << "frame " << i;
}

// An export whose audio passes 4 GiB is written as RF64, whole and readable
// to its last frame. It writes more than 4 GiB, so it needs that much room.
TEST (LongSource, AnExportPastFourGigabytesIsWrittenAsRf64)
{
    TemporaryHome home;
    const auto extraFrames = (juce::int64) 48000;
    const auto dataBytes = fourGiB + extraFrames * 4;

    if (juce::File (home.library().getParentDirectory().getParentDirectory()).getBytesFreeOnVolume() < dataBytes * 2 + ((juce::int64) 1 << 30))
        GTEST_SKIP() << "not enough free disk for a file past 4 GiB";

    LoopbackServer server;
    server.serve ("/long.wav", rf64Source (dataBytes));
    EditorHarness page;

    const auto answer = answerTo (page, R"({"id":"w","url":")" + server.url ("/long.wav") + R"(","bitDepth":16})");
    ASSERT_EQ (answer["type"].toString(), "audio-exported");

    const juce::File file (answer["payload"]["path"].toString());
    juce::FileInputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    char kind[4] {};
    stream.read (kind, 4);
    EXPECT_EQ (juce::String (kind, 4), "RF64");
    EXPECT_GT (file.getSize(), dataBytes);

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    auto reader = readerForFile (formats, file);
    ASSERT_NE (reader, nullptr);
    const auto frames = dataBytes / 4;
    ASSERT_EQ (reader->lengthInSamples, frames);

    juce::AudioBuffer<float> tail (2, 1000);
    ASSERT_TRUE (reader->read (&tail, 0, 1000, frames - 1000, true, true));
    for (int i = 0; i < 1000; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (tail.getSample (c, i), sampleAt (frames - 1000 + i, c) / 32768.0f, 1.01f / 32768.0f)   // 16 bits, one step
                << "frame " << frames - 1000 + i;

    file.deleteFile();
}
