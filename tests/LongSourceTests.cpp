// Sources past 4 GiB, made on the fly by the loopback server from a formula
// per byte offset: nothing that size is stored, by the test or by Kelo.
#include <gtest/gtest.h>
#include "formats/AudioReaders.h"
#include "formats/FlacFrames.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryHome.h"

#include <FLAC/stream_encoder.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    // The size of the header built by rf64Source: 12 bytes of RF64 and WAVE, 36 of ds64, 24 of fmt
    // and 8 of data's id and size. The sizes it declares are computed from this, so a chunk added
    // there must be counted here.
    constexpr int headerBytes = 80;
    constexpr juce::int64 fourGiB = (juce::int64) 1 << 32;

    // Channel c of frame n, as 16 bits: repeats every 65536 frames.
    juce::int16 sampleAt (juce::int64 frame, int channel)
    {
        // As 31 is odd, the 65536 frames of a period all have different values, and neighbours
        // differ by 31 steps. Wrapped at 16 bits: frame 2000 of channel 0 gives 62000, which is
        // read as -3536.
        return (juce::int16) (juce::uint16) ((frame * 31 + channel * 12345) & 0xffff);
    }

    // These append the value's bytes as they lie in memory, which is the little-endian order RIFF
    // needs only on a little-endian machine.
    void put32 (juce::MemoryBlock& block, juce::uint32 value)  { block.append (&value, 4); }
    void put64 (juce::MemoryBlock& block, juce::uint64 value)  { block.append (&value, 8); }
    void put16 (juce::MemoryBlock& block, juce::uint16 value)  { block.append (&value, 2); }

    // A header, then one period of the audio's bytes repeated to the given
    // length, made where asked.
    LoopbackServer::Response generatedSource (juce::MemoryBlock header, juce::int64 length, bool bigEndian)
    {
        const auto headerSize = (juce::int64) header.getSize();
        // One period of 16-bit stereo is 262144 bytes, whatever length is asked for. It is held by
        // a shared pointer, so copies of the response's function share it and it outlives this
        // call.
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
        // Header and pattern are captured by value, since the function is called after this one
        // has returned. It does not check the length: an offset past generatedLength would still
        // give pattern bytes.
        response.generate = [header, headerSize, pattern] (juce::int64 offset, char* destination, size_t count)
        {
            for (size_t i = 0; i < count;)
            {
                const auto at = offset + (juce::int64) i;

                // A range may start inside the header and run on into the audio, so the header
                // goes byte by byte until the offset leaves it.
                if (at < headerSize)
                {
                    destination[i++] = static_cast<const char*> (header.getData())[at];
                    continue;
                }

                // The audio starts after the header, so its size comes off before wrapping. With
                // 80 bytes of header, offset 262229 is byte 5 of the second period, and at most
                // 262139 bytes are copied before the next turn starts again at byte 0.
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
        // In RF64 a 32-bit size of 0xffffffff says that the true one is in the ds64 chunk, which
        // comes first. The same mark stands in the data chunk below.
        header.append ("RF64", 4);    put32 (header, 0xffffffff);   header.append ("WAVE", 4);
        header.append ("ds64", 4);    put32 (header, 28);
        // The 28 bytes of ds64 are three 64-bit numbers, for the file less its first 8 bytes, the
        // audio bytes and the frames, then a 32-bit count of table entries, here none.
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
        // AIFF stores its sample rate as an 80-bit float, hence ten bytes.
        static constexpr juce::uint8 rate48k[] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        juce::MemoryBlock header;
        // The form's size counts what follows it: 4 bytes of AIFF, 26 of COMM with its id and
        // size, 16 of SSND before the audio, and the audio. The sizes are unsigned 32-bit, so
        // dataBytes must stay at least 46 bytes below 4 GiB or the casts wrap.
        header.append ("FORM", 4);  putBig32 (header, (juce::uint32) (4 + 26 + 16 + dataBytes));  header.append ("AIFF", 4);
        header.append ("COMM", 4);  putBig32 (header, 18);
        // The lengths are given because these strings begin with a zero byte, at which a C string
        // would end.
        header.append ("\0\2", 2);  putBig32 (header, (juce::uint32) (dataBytes / 4));  header.append ("\0\x10", 2);
        header.append (rate48k, sizeof (rate48k));
        // SSND's size includes the two 32-bit fields before the audio, its offset and block size,
        // both zero here.
        header.append ("SSND", 4);  putBig32 (header, (juce::uint32) (8 + dataBytes));  putBig32 (header, 0);  putBig32 (header, 0);
        return generatedSource (header, (juce::int64) header.getSize() + dataBytes, true);
    }

    // A FLAC of 8 channels at 96 kHz, 24 bits, 1100 s long and 2.16 GiB:
    // one second of noise (22 bits of it, so that 940 s lies below 2^31
    // bytes and 1080 s above) encoded once, its frames repeated and
    // renumbered into one stream, made where asked.
    class RepeatedFlac
    {
    public:
        // The rate is a whole multiple of the block size, so a piece is exactly 24 full frames
        // with no short one at its end, and can be repeated under one fixed block size.
        static constexpr int channels = 8, rate = 96000, blockSize = 4000, seconds = 1100;
        static constexpr int framesPerPiece = rate / blockSize;

        // The order matters: encodePiece reads the noise, and the table of frame starts needs both
        // the encoded frames and the header's size. The seed is fixed, so each run makes the same
        // samples.
        RepeatedFlac()
        {
            juce::Random random (20261218);
            noise.resize ((size_t) channels * rate);
            for (auto& sample : noise)
                sample = random.nextInt (1 << 22) - (1 << 21);

            encodePiece();

            // STREAMINFO: frame sizes and signature unknown, the whole length known.
            const auto totalSamples = (juce::uint64) rate * seconds;
            juce::MemoryOutputStream info;
            info.write ("fLaC", 4);
            // The top bit marks this as the last metadata block, so frames follow at once. The
            // type is 0, STREAMINFO, and its length is 34 bytes; with the marker and this word the
            // header is 42 bytes.
            info.writeIntBigEndian ((int) (0x80000000u | 34u));
            info.writeShortBigEndian ((short) blockSize);
            info.writeShortBigEndian ((short) blockSize);
            info.writeRepeatedByte (0, 6);
            // One 64-bit word packs 20 bits of sample rate, 3 of channels less one, 5 of bits per
            // sample less one (23 for 24 bits) and 36 of total samples, here 105600000.
            info.writeInt64BigEndian ((juce::int64) (((juce::uint64) rate << 44) | ((juce::uint64) (channels - 1) << 41)
                                                     | ((juce::uint64) 23 << 36) | totalSamples));
            info.writeRepeatedByte (0, 16);
            header = info.getMemoryBlock();

            // Where each frame starts: its piece's size, with its number coded in as many bytes as it needs.
            auto position = (juce::int64) header.getSize();
            // The loop runs one step past the last frame, so that the final entry is the end of
            // the stream, which length() returns. There are 26400 frames and 26401 entries.
            for (juce::int64 k = 0; k <= (juce::int64) framesPerPiece * seconds; ++k)
            {
                frameStarts.push_back (position);
                // The encoder numbered the piece's frames 0 to 23, each in one byte, so that byte
                // is taken off and the new number's length added. Frame 128 reuses piece frame 8
                // and is one byte longer than it. A renumbered frame of any other size would put
                // the table out of step with the bytes generated.
                position += (juce::int64) pieceFrames[(size_t) (k % framesPerPiece)].getSize() - 1 + codedLength (k);
            }
        }

        juce::int64 length() const  { return frameStarts.back(); }

        /** Channel c of frame n, as the 24-bit integer it was encoded from. */
        int sampleAt (juce::int64 frame, int channel) const
        {
            // Noise is stored channel after channel, one second each, so any frame number is
            // reduced to its place within the second.
            return noise[(size_t) (channel * rate + frame % rate)];
        }

        // Fills the range by finding the frame that holds each offset, rendering it and copying
        // what is wanted of it. The range must end within length(), as the table describes no
        // frame after that. The rendered frame is local, so calls share no changing state.
        void generate (juce::int64 offset, char* destination, size_t count) const
        {
            juce::MemoryOutputStream frame;
            juce::int64 rendered = -1;

            for (size_t i = 0; i < count;)
            {
                const auto at = offset + (juce::int64) i;

                if (at < (juce::int64) header.getSize())
                {
                    destination[i++] = static_cast<const char*> (header.getData())[at];
                    continue;
                }

                // upper_bound gives the first frame starting after this offset, so the one before
                // it holds the offset. An offset exactly at the start of frame 5 finds entry 6 and
                // gives k = 5.
                const auto k = (juce::int64) (std::upper_bound (frameStarts.begin(), frameStarts.end(), at) - frameStarts.begin()) - 1;

                if (k != rendered)
                {
                    const auto& piece = pieceFrames[(size_t) (k % framesPerPiece)];
                    frame.reset();
                    writeRenumberedFlacFrame (static_cast<const juce::uint8*> (piece.getData()), piece.getSize(), (juce::uint64) k, frame);
                    rendered = k;
                }

                const auto inFrame = (size_t) (at - frameStarts[(size_t) k]);
                const auto n = juce::jmin (count - i, frame.getDataSize() - inFrame);
                std::memcpy (destination + i, static_cast<const char*> (frame.getData()) + inFrame, n);
                i += n;
            }
        }

        LoopbackServer::Response response() const
        {
            LoopbackServer::Response served;
            served.acceptsRanges = true;
            served.generatedLength = length();
            // The function keeps a bare pointer to this object, so the object must outlive the
            // server that calls it.
            served.generate = [this] (juce::int64 offset, char* destination, size_t count) { generate (offset, destination, count); };
            return served;
        }

        // Writes the whole stream in blocks of 4 MiB, the last cut to what is left. The file must
        // not exist yet, since a JUCE output stream appends to one that does. Returns false if it
        // can't be opened or a write fails.
        bool writeTo (const juce::File& file) const
        {
            juce::FileOutputStream out (file);
            std::vector<char> block ((size_t) 4 << 20);

            for (juce::int64 at = 0; at < length() && out.openedOk(); at += (juce::int64) block.size())
            {
                const auto count = (size_t) juce::jmin ((juce::int64) block.size(), length() - at);
                generate (at, block.data(), count);

                if (! out.write (block.data(), count))
                    return false;
            }

            // The stream buffers its writes, so a failure of the last ones may show in the status
            // only after a flush.
            out.flush();
            return out.openedOk() && out.getStatus().wasOk();
        }

    private:
        // FLAC codes frame numbers as UTF-8 does characters: 127 takes one byte, 128 two and 2048
        // three. With 26400 frames the numbers here stay within three.
        static int codedLength (juce::int64 frameNumber)
        {
            return frameNumber < 0x80 ? 1 : frameNumber < 0x800 ? 2 : frameNumber < 0x10000 ? 3 : 4;
        }

        static FLAC__StreamEncoderWriteStatus keepFrame (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                         unsigned int samples, unsigned int, void* self)
        {
            // libFLAC also calls this for the stream's marker and metadata, with no samples. Those
            // are dropped because the constructor writes its own header; each other call brings
            // one whole frame, copied here since the buffer is the encoder's.
            if (samples > 0)
                static_cast<RepeatedFlac*> (self)->pieceFrames.emplace_back (buffer, bytes);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }

        void encodePiece()
        {
            auto* encoder = FLAC__stream_encoder_new();
            FLAC__stream_encoder_set_channels (encoder, channels);
            FLAC__stream_encoder_set_bits_per_sample (encoder, 24);
            FLAC__stream_encoder_set_sample_rate (encoder, rate);
            FLAC__stream_encoder_set_blocksize (encoder, blockSize);
            FLAC__stream_encoder_set_compression_level (encoder, 0);
            // With no seek or tell callback the encoder can't go back to complete its STREAMINFO,
            // which doesn't matter as that is not kept.
            FLAC__stream_encoder_init_stream (encoder, keepFrame, nullptr, nullptr, nullptr, this);

            std::vector<FLAC__int32> interleaved ((size_t) channels * rate);
            for (int n = 0; n < rate; ++n)
                for (int c = 0; c < channels; ++c)
                    interleaved[(size_t) (n * channels + c)] = sampleAt (n, c);

            FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), rate);
            FLAC__stream_encoder_finish (encoder);
            FLAC__stream_encoder_delete (encoder);
        }

        std::vector<int> noise;
        std::vector<juce::MemoryBlock> pieceFrames;
        juce::MemoryBlock header;
        std::vector<juce::int64> frameStarts;
    };

    // Every frame of a region exported as 24 bits is the source's, forwards or backwards.
    void expectRegionOf (const RepeatedFlac& source, const juce::var& answer, int startSecond, bool reversed, const char* where)
    {
        ASSERT_EQ (answer["type"].toString(), "audio-exported") << where << ": " << juce::JSON::toString (answer);
        const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));
        ASSERT_EQ (written.samples.getNumSamples(), 5 * RepeatedFlac::rate) << where;
        ASSERT_EQ (written.samples.getNumChannels(), RepeatedFlac::channels) << where;

        const auto first = (juce::int64) startSecond * RepeatedFlac::rate;
        const auto last = first + 5 * RepeatedFlac::rate - 1;

        for (int i = 0; i < written.samples.getNumSamples(); ++i)
            for (int c = 0; c < RepeatedFlac::channels; ++c)
                ASSERT_EQ (juce::roundToInt (written.samples.getSample (c, i) * 8388608.0f), source.sampleAt (reversed ? last - i : first + i, c))
                    << where << ", " << startSecond << " s, frame " << i << ", channel " << c;
    }

    // The source is a ready JSON member, either a url or a path with its key, so both FLAC tests
    // share this request.
    juce::String regionRequest (const juce::String& id, const juce::String& source, int startSecond, bool reversed)
    {
        return R"({"id":")" + id + R"(",)" + source + R"(,"bitDepth":24,"format":"wav","edits":{"start":)" + juce::String (startSecond)
             + R"(,"end":)" + juce::String (startSecond + 5) + R"(,"reverse":)" + (reversed ? "true" : "false") + "}}";
    }

    juce::var answerTo (EditorHarness& page, const juce::String& payload)
    {
        // The count is taken before sending, so that a quick answer isn't mistaken for an earlier
        // message. The next message is taken as the answer, so only one request may be under way.
        // If none comes, the empty result fails the caller's check of its type.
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
    // The audio runs 60 s past 4 GiB, to about 22429 s, which leaves room for the region at 22400
    // s.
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

    // The region itself is only 9600 bytes; the bound leaves room for the header and for reading
    // ahead, but not for reading up to the region.
    EXPECT_LE (server.bytesSentFor ("/long.wav"), (juce::int64) 4 << 20);
}

// An AIFF is at most 4 GiB, and one past 2 GiB is read to its end: a region
// far into it has its samples.
TEST (LongSource, ARegionPastTwoGigabytesOfAnAiffIsRead)
{
    TemporaryHome home;
    LoopbackServer server;
    // The audio's size, 2159003648 bytes, fits an unsigned 32-bit field but not a signed one.
    server.serve ("/long.aiff", aiffSource (((juce::int64) 1 << 31) + 4 * 48000 * 60));
    EditorHarness page;

    const auto startFrame = (juce::int64) (11200 * sampleRate);   // 2.09 GB in
    const auto answer = answerTo (page, R"({"id":"a","url":")" + server.url ("/long.aiff")
                                        + R"(","edits":{"start":11200,"end":11200.05},"bitDepth":24})");
    ASSERT_EQ (answer["type"].toString(), "audio-exported") << juce::JSON::toString (answer);

    const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));
    ASSERT_EQ (written.samples.getNumSamples(), 2400);
    for (int i = 0; i < 2400; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (written.samples.getSample (c, i), sampleAt (startFrame + i, c) / 32768.0f, 2.5e-7f) << "frame " << i;
}

// A FLAC past 2 GiB served by ranges: a region past byte 2^31 has the
// source's frames, as one below it does.
TEST (LongSource, AFlacPastTwoGigabytesIsReadWhereItLiesFromAServer)
{
    TemporaryHome home;
    const RepeatedFlac source;
    // The size depends on how well the noise compresses, so this makes sure that the later regions
    // can lie past 2^31 bytes.
    ASSERT_GT (source.length(), (juce::int64) 1 << 31);
    LoopbackServer server;
    server.serve ("/long.flac", source.response());
    EditorHarness page;
    const auto address = R"("url":")" + server.url ("/long.flac") + "\"";

    expectRegionOf (source, answerTo (page, regionRequest ("below", address, 940, false)), 940, false, "below 2^31");
    expectRegionOf (source, answerTo (page, regionRequest ("past", address, 1090, false)), 1090, false, "past 2^31");
    expectRegionOf (source, answerTo (page, regionRequest ("back", address, 1080, true)), 1080, true, "past 2^31, reversed");
}

// The same FLAC as a file in the library. It takes 2.2 GB of disk.
TEST (LongSource, AFlacPastTwoGigabytesIsReadWhereItLiesFromTheLibrary)
{
    TemporaryHome home;
    const RepeatedFlac source;

    // The further 1 GiB is room for the three exported regions, about 11.5 MB each.
    if (home.getFolder().getBytesFreeOnVolume() < source.length() + ((juce::int64) 1 << 30))
        GTEST_SKIP() << "not enough free disk for a FLAC past 2 GiB";

    home.library().createDirectory();
    const auto file = home.library().getChildFile ("long.flac");
    ASSERT_TRUE (source.writeTo (file));
    EditorHarness page;
    const auto path = R"("path":")" + file.getFullPathName() + "\"";

    expectRegionOf (source, answerTo (page, regionRequest ("below", path, 940, false)), 940, false, "below 2^31");
    expectRegionOf (source, answerTo (page, regionRequest ("past", path, 1090, false)), 1090, false, "past 2^31");
    expectRegionOf (source, answerTo (page, regionRequest ("back", path, 1080, true)), 1080, true, "past 2^31, reversed");
    file.deleteFile();
}

// An export whose audio passes 4 GiB is written as RF64, whole and readable
// to its last frame. It writes more than 4 GiB, so it needs that much room.
TEST (LongSource, AnExportPastFourGigabytesIsWrittenAsRf64)
{
    TemporaryHome home;
    const auto extraFrames = (juce::int64) 48000;
    // One second of audio past 4 GiB, so that neither the audio's size nor the file's fits in 32
    // bits.
    const auto dataBytes = fourGiB + extraFrames * 4;

    if (juce::File (home.library().getParentDirectory().getParentDirectory()).getBytesFreeOnVolume() < dataBytes * 2 + ((juce::int64) 1 << 30))
        GTEST_SKIP() << "not enough free disk for a file past 4 GiB";

    LoopbackServer server;
    server.serve ("/long.wav", rf64Source (dataBytes));
    EditorHarness page;

    // Without edits the whole source is exported, and at 16 bits its audio takes as many bytes as
    // the source's.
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
    // The length comes from the written header, so this fails if a size in it was cut to 32 bits.
    ASSERT_EQ (reader->lengthInSamples, frames);

    juce::AudioBuffer<float> tail (2, 1000);
    // The last 1000 frames are read alone, which shows that the end was written without loading 4
    // GiB.
    ASSERT_TRUE (reader->read (&tail, 0, 1000, frames - 1000, true, true));
    for (int i = 0; i < 1000; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (tail.getSample (c, i), sampleAt (frames - 1000 + i, c) / 32768.0f, 1.01f / 32768.0f)   // 16 bits, one step
                << "frame " << frames - 1000 + i;

    file.deleteFile();
}

// A source whose file would not fit in the room the disk has left (here 1 TiB
// of audio, made on the fly) is not written at all: the save and the export
// fail at once saying so, having fetched little more than its header.
TEST (LongSource, ASourceTooLargeForTheDiskFailsSayingSo)
{
    TemporaryHome home;
    LoopbackServer server;
    const auto oneTiB = (juce::int64) 1 << 40;
    // The test rests on the disk having less than 1 TiB free; with more, it stops here.
    ASSERT_LT (home.library().getParentDirectory().getBytesFreeOnVolume(), oneTiB);
    server.serve ("/huge.wav", rf64Source (oneTiB));
    EditorHarness page;

    // Both requests are sent before either answer is awaited, so the checks below don't depend on
    // which comes first.
    for (const auto* type : { "save-audio", "export-audio" })
        page.send (R"({"type":")" + juce::String (type) + R"(","payload":{"id":"huge","url":")" + server.url ("/huge.wav") + R"("}})");

    ASSERT_TRUE (page.waitForMessages (2));

    for (const auto& text : page.sentMessages())
    {
        const auto answer = juce::JSON::parse (text);
        EXPECT_TRUE (answer["type"].toString().endsWith ("-failed")) << text;
        EXPECT_EQ (answer["payload"]["reason"].toString(), "too-large") << text;
    }

    // The bound covers both requests together.
    EXPECT_LE (server.bytesSentFor ("/huge.wav"), (juce::int64) 2 << 20);
    // The search goes into subfolders, so a partly written file left anywhere in the library would
    // fail this.
    EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true).isEmpty());
}
