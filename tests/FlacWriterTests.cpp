#include <gtest/gtest.h>
#include "formats/AudioFileWriting.h"
#include "formats/FlacFrames.h"
#include "formats/AudioReaders.h"
#include "support/AudioFixtures.h"

#include <FLAC/stream_decoder.h>

namespace
{
    /** A FLAC stream as libFLAC decodes it: the samples, where each frame
        said it starts, and whether every checksum (and the signature, when
        asked) held. */
    struct DecodedFlac
    {
        std::vector<std::vector<int>> channels;
        std::vector<juce::uint64> frameStarts;
        int errors = 0;
        bool finishedWithIntactSignature = false;
    };

    struct DecoderInput
    {
        const juce::MemoryBlock& bytes;
        size_t position = 0;
        DecodedFlac decoded;
    };

    DecodedFlac decodeFlac (const juce::MemoryBlock& bytes, bool checkSignature = true)
    {
        DecoderInput input { bytes, 0, {} };
        auto* decoder = FLAC__stream_decoder_new();
        FLAC__stream_decoder_set_md5_checking (decoder, checkSignature);

        const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytesWanted, void* client)
        {
            auto& in = *static_cast<DecoderInput*> (client);
            *bytesWanted = juce::jmin (*bytesWanted, in.bytes.getSize() - in.position);
            std::memcpy (buffer, static_cast<const char*> (in.bytes.getData()) + in.position, *bytesWanted);
            in.position += *bytesWanted;
            return *bytesWanted == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        };

        const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* client)
        {
            auto& decoded = static_cast<DecoderInput*> (client)->decoded;
            decoded.channels.resize (frame->header.channels);
            decoded.frameStarts.push_back (frame->header.number.sample_number);

            for (size_t c = 0; c < decoded.channels.size(); ++c)
                decoded.channels[c].insert (decoded.channels[c].end(), buffer[c], buffer[c] + frame->header.blocksize);

            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };

        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
        {
            ++static_cast<DecoderInput*> (client)->decoded.errors;
        };

        if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error, &input)
                == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            input.decoded.finishedWithIntactSignature = FLAC__stream_decoder_finish (decoder);
        }

        FLAC__stream_decoder_delete (decoder);
        return input.decoded;
    }

    /** Noise over a slow sine whose level changes, so that the encoder's
        stereo decisions change along the way. */
    juce::AudioBuffer<float> testSignal (int channels, int frames)
    {
        juce::AudioBuffer<float> buffer (channels, frames);
        juce::Random random (42);

        for (int i = 0; i < frames; ++i)
        {
            const auto sine = 0.6f * std::sin ((float) i * 0.01f) * (0.5f + 0.5f * std::sin ((float) i * 1.0e-5f));

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, sine + (0.05f + 0.1f * (float) c) * (random.nextFloat() - 0.5f));
        }

        return buffer;
    }

    /** The file the framework's own FLAC writer makes of the same audio. */
    juce::MemoryBlock writtenByTheFramework (const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        juce::MemoryBlock bytes;
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (bytes, false),
                                                                               rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();
        return bytes;
    }

    juce::MemoryBlock streamInfo (const juce::MemoryBlock& file)  { return { static_cast<const char*> (file.getData()) + 8, 34 }; }
}

TEST (FlacWriter, WritesWhatTheFrameworksWriterWritesSampleForSample)
{
    struct Case { int channels; int bits; double rate; int frames; };
    constexpr int piece = 32 * 4096;

    const Case cases[] = {
        { 2, 24, 48000,  3 * piece + 1000 },   // whole pieces and a short last block
        { 2, 16, 22050,  129 * 4096 + 7 },     // frame numbers past 127 take two bytes
        { 1, 16, 44100,  piece },              // exactly one piece
        { 1, 24, 11025,  100 },                // one short block; a rate in Hz in each header
        { 6, 24, 96000,  piece + 1 },          // a piece and one frame more
        { 2, 16, 7000,   5000 },               // a rate in kHz in each header
        { 2, 24, 100000, 4096 },               // a rate in tens of Hz in each header
        { 2, 24, 48000,  0 },                  // no audio at all
    };

    juce::TemporaryFile scratch (".flac");
    juce::FlacAudioFormat flac;

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.channels) + " channels, " + juce::String (c.bits) + " bits, "
                         + juce::String (c.rate) + " Hz, " + juce::String (c.frames) + " frames";
        const auto audio = testSignal (c.channels, c.frames);

        ASSERT_EQ (writeAudioFile (scratch.getFile(), flac, audio, c.rate, c.bits, {}), WriteOutcome::written) << label;

        juce::MemoryBlock ours;
        ASSERT_TRUE (scratch.getFile().loadFileAsData (ours)) << label;
        const auto theirs = writtenByTheFramework (audio, c.rate, c.bits);

        // The same header: block sizes, rate, channels, depth, length and
        // the audio's signature; only the frame sizes may differ.
        auto ourInfo = streamInfo (ours), theirInfo = streamInfo (theirs);
        ourInfo.removeSection (4, 6);
        theirInfo.removeSection (4, 6);
        EXPECT_EQ (ourInfo, theirInfo) << label;

        const auto decoded = decodeFlac (ours), reference = decodeFlac (theirs);
        EXPECT_EQ (decoded.errors, 0) << label;
        EXPECT_TRUE (decoded.finishedWithIntactSignature) << label;
        EXPECT_EQ (decoded.channels, reference.channels) << label;
        EXPECT_EQ (decoded.frameStarts, reference.frameStarts) << label;   // numbered in one sequence
    }
}

TEST (FlacWriter, RenumbersAFrameToAnyNumberOrRefusesWhatIsNoFrame)
{
    // One short frame of a fixed block size stream, and the metadata before it.
    const auto file = writtenByTheFramework (testSignal (2, 1000), 48000, 24);
    const auto* bytes = static_cast<const juce::uint8*> (file.getData());
    size_t metadataEnd = 4;

    for (auto last = false; ! last; )
    {
        last = (bytes[metadataEnd] & 0x80) != 0;
        metadataEnd += 4 + (size_t) ((bytes[metadataEnd + 1] << 16) | (bytes[metadataEnd + 2] << 8) | bytes[metadataEnd + 3]);
    }

    const auto* frame = bytes + metadataEnd;
    const auto frameSize = file.getSize() - metadataEnd;
    const auto original = decodeFlac (file);
    ASSERT_EQ (original.frameStarts, std::vector<juce::uint64> { 0 });

    // Each length of the number's coding, at both ends.
    const juce::uint64 numbers[] = { 0, 1, 127, 128, 2047, 2048, 65535, 65536, (1u << 21) - 1, 1u << 21,
                                     (1u << 26) - 1, 1u << 26, (1ull << 31) - 1 };

    for (const auto number : numbers)
    {
        juce::MemoryOutputStream stream;
        stream.write (bytes, metadataEnd);
        ASSERT_TRUE (writeRenumberedFlacFrame (frame, frameSize, number, stream)) << number;

        const auto decoded = decodeFlac (stream.getMemoryBlock(), false);
        EXPECT_EQ (decoded.errors, 0) << number;
        EXPECT_EQ (decoded.frameStarts, std::vector<juce::uint64> { number * 4096 }) << number;
        EXPECT_EQ (decoded.channels, original.channels) << number;
    }

    juce::MemoryBlock variableBlockSize (frame, frameSize), damagedHeader (frame, frameSize);
    static_cast<juce::uint8*> (variableBlockSize.getData())[1] = 0xf9;
    static_cast<juce::uint8*> (damagedHeader.getData())[3] ^= 0x10;

    juce::MemoryOutputStream refused;
    EXPECT_FALSE (writeRenumberedFlacFrame (frame, 5, 1, refused));
    EXPECT_FALSE (writeRenumberedFlacFrame (static_cast<const juce::uint8*> (variableBlockSize.getData()), frameSize, 1, refused));
    EXPECT_FALSE (writeRenumberedFlacFrame (static_cast<const juce::uint8*> (damagedHeader.getData()), frameSize, 1, refused));
    EXPECT_EQ (refused.getDataSize(), 0u);
}

// Where frames from the middle on are numbered 5 lower, so that numbers
// 65-69 occur twice, a seek finds the frame it aims at by its number, and
// may land on the copy 5 frames later. A read either gives the frames that
// lie where it asked, or fails; once the stream has told two places for
// one frame, no later read (a reader asked again) is believed.
TEST (FlacReader, AStreamWhoseFrameNumbersRepeatGivesNoFramesFromAnotherPlace)
{
    constexpr int frames = 48000 * 10, block = 1 << 15;
    const auto signal = countingSignal (frames);
    const auto intact = encodeFlacNumbered (signal, 48000.0, 24, [] (juce::uint64 k) { return k; });
    const auto repeated = encodeFlacNumbered (signal, 48000.0, 24, [] (juce::uint64 k) { return k < 70 ? k : k - 5; });
    ASSERT_FALSE (repeated.isEmpty());

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);

    // Reads in the order an export makes them: forward or backward in
    // blocks, and a block that failed asked for again.
    struct Read { juce::int64 start; int count; };
    const auto forward = [] (juce::int64 first, juce::int64 end)
    {
        std::vector<Read> reads;
        for (auto at = first; at < end; at += block)
            reads.push_back ({ at, (int) juce::jmin ((juce::int64) block, end - at) });
        return reads;
    };
    const auto backward = [&forward] (juce::int64 first, juce::int64 end)
    {
        auto reads = forward (first, end);
        std::reverse (reads.begin(), reads.end());
        return reads;
    };
    const auto askedAgain = [] (std::vector<Read> reads)
    {
        std::vector<Read> twice;
        for (const auto& r : reads)
            twice.insert (twice.end(), { r, r });
        return twice;
    };

    // Read forward, the first failure is where the numbers repeat; a read
    // there, asked again, seeks, and may land on the copy.
    struct RepeatCase { const char* name; std::vector<Read> reads; bool forward; };
    const RepeatCase cases[] = {
        { "whole",                          askedAgain (forward (0, frames)),      true  },
        { "1-6 s",                          askedAgain (forward (48000, 288000)),  true  },
        { "1-6 s reversed",                 askedAgain (backward (48000, 288000)), false },
        { "whole reversed",                 askedAgain (backward (0, frames)),     false },
        { "across the repeat, then before", { { 270000, 20000 }, { 250000, 20000 }, { 270000, 20000 } }, false },
    };

    for (const auto& c : cases)
    {
        for (const auto* bytes : { &intact, &repeated })
        {
            const auto isIntact = bytes == &intact;
            const auto reader = readerForBytes (formats, *bytes);
            ASSERT_NE (reader, nullptr) << c.name;

            auto failures = 0, readAfterAFailure = 0;
            juce::String misplaced;
            juce::AudioBuffer<float> got (2, block);

            for (const auto& r : c.reads)
            {
                if (! reader->read (&got, 0, r.count, r.start, true, true))
                {
                    ++failures;
                    continue;
                }

                readAfterAFailure += failures > 0 ? 1 : 0;

                for (int i = 0; i < r.count && misplaced.isEmpty(); ++i)
                    if (countedFrame (got.getSample (0, i)) != r.start + i)
                        misplaced << "frame " << (r.start + i) << " read from frame " << countedFrame (got.getSample (0, i));
            }

            // An export whose reads all succeed is written: its frames must be the source's.
            if (isIntact)
            {
                EXPECT_TRUE (failures == 0 && misplaced.isEmpty()) << c.name << ", intact: " << failures << " failed, " << misplaced;
                continue;
            }

            EXPECT_GT (failures, 0) << c.name << ": every read succeeded, " << misplaced;

            EXPECT_TRUE (! c.forward || readAfterAFailure == 0) << c.name << ": " << readAfterAFailure << " read after a failure, " << misplaced;
        }
    }
}


// A stream whose first frame is not numbered 0 tells every frame's audio
// some frames later than it plays: a region read by seeking, before any
// read from the start, would give audio from frames before the one asked
// for. Such a stream is read nowhere.
TEST (FlacReader, AStreamWhoseFirstFrameIsNotTheFirstIsReadNowhere)
{
    constexpr int frames = 48000 * 6;
    const auto signal = countingSignal (frames);
    const auto shifted = encodeFlacNumbered (signal, 48000.0, 24, [] (juce::uint64 k) { return k + 3; });
    ASSERT_FALSE (shifted.isEmpty());

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);

    for (const juce::int64 start : { 96000, 150000, 0 })
    {
        const auto reader = readerForBytes (formats, shifted);

        if (reader == nullptr)
            continue;

        juce::AudioBuffer<float> got (2, 20000);

        if (reader->read (&got, 0, 20000, start, true, true))
            ADD_FAILURE() << "a read from " << start << " succeeded with frame " << countedFrame (got.getSample (0, 0)) << " first";
    }
}


// Frames noted in the order a reader decodes them (end sample, end offset,
// whether it follows the last one): each is refused when it tells another
// place for a frame than one noted before.
TEST (FlacReader, JudgesEachFrameByThePlacesOfTheFramesBefore)
{
    struct Note { juce::int64 sample, offset; bool follows, agrees; };
    struct PlacesCase { const char* name; std::vector<Note> notes; };
    const PlacesCase cases[] = {
        { "in order",                    { { 10, 100, true, true }, { 20, 200, true, true }, { 30, 300, true, true } } },
        { "a seek back into a run",      { { 10, 100, true, true }, { 20, 200, true, true }, { 30, 300, true, true }, { 20, 200, false, true }, { 30, 300, true, true } } },
        { "a seek ahead, then joined",   { { 10, 100, true, true }, { 40, 400, false, true }, { 50, 500, true, true }, { 20, 200, false, true },
                                           { 30, 300, true, true }, { 40, 400, true, true }, { 50, 500, true, true } } },
        { "a number repeated later",     { { 10, 100, true, true }, { 20, 200, true, true }, { 30, 300, true, true }, { 20, 350, false, false } } },
        { "a repeat inside a joined run", { { 10, 100, true, true }, { 40, 400, false, true }, { 20, 200, false, true }, { 30, 300, true, true },
                                           { 40, 400, true, true }, { 30, 450, false, false } } },
        { "an earlier sample further on", { { 10, 100, true, true }, { 50, 500, false, true }, { 40, 600, false, false }, { 60, 450, false, false } } },
        { "the same sample, another end", { { 10, 100, true, true }, { 10, 110, false, false } } },
        { "the copy before the original", { { 50, 500, false, true }, { 60, 600, true, true }, { 60, 550, false, false } } },
    };

    for (const auto& c : cases)
    {
        FlacFramePlaces places;
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            const auto& n = c.notes[i];
            EXPECT_EQ (places.note (n.sample, n.offset, n.follows), n.agrees) << c.name << ", note " << i;
        }
    }
}
