#include <gtest/gtest.h>
#include "formats/AudioFileWriting.h"
#include "formats/FlacFrames.h"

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
