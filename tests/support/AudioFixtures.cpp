/*
 * Makes test signals whose samples follow from their position, encodes them into whole files in
 * memory, and decodes files or bytes back into a ReadBack. The WAV, FLAC and Ogg encoders share
 * encodeAudio, while the numbered FLAC drives libFLAC itself so that each frame can be rewritten
 * on its way out. Both decoding routes end in the same readBack helper. An encoder that cannot be
 * set up gives an empty block, and input that no reader opens gives a ReadBack whose ok is false.
 */
#include "support/AudioFixtures.h"
#include "formats/FlacFrames.h"

#include <FLAC/stream_encoder.h>

juce::AudioBuffer<float> rampSignal (int channels, int length)
{
    juce::AudioBuffer<float> signal (channels, length);
    // Sample 1250 of channel 1 is (250 - 500) / 1000 + 1 / 10000 = -0.2499. The ramp starts again
    // every 1000 samples, and the small offset tells the channels apart.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, (float) ((i % 1000) - 500) / 1000.0f + (float) c / 10000.0f);
    return signal;
}

juce::AudioBuffer<float> countingSignal (int frames)
{
    juce::AudioBuffer<float> signal (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // A float holds 24 significant bits, so these values are exact and a 24-bit file keeps
        // them unchanged. Frame 0 is -0.25, frame 2^21 is 0, and frame 2^22 - 1 lies just below
        // 0.25.
        signal.setSample (0, i, (float) (i - (1 << 21)) / (float) (1 << 23));
        signal.setSample (1, i, -(float) (i - (1 << 21)) / (float) (1 << 23));
    }
    return signal;
}

juce::int64 countedFrame (float sample)
{
    // Undoes the scaling of channel 0: -0.25 becomes -2^21, so frame 0. Rounding instead of
    // truncating absorbs an error of less than half a step.
    return (juce::int64) std::llround (sample * (float) (1 << 23)) + (1 << 21);
}

juce::AudioBuffer<float> constantSignal (int channels, int length, float level)
{
    juce::AudioBuffer<float> signal (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (signal.getWritePointer (c), level, length);
    return signal;
}

juce::MemoryBlock encodeAudio (juce::AudioFormat& format, const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth)
{
    juce::MemoryBlock block;
    {
        // The scope has to end before block is returned: destroying the writer completes the file
        // and deletes the stream, which then trims the block to the bytes written.
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, sampleRate, (unsigned int) signal.getNumChannels(),
                                                                                 bitDepth, {}, format.getQualityOptions().size() > 0 ? 4 : 0));
        if (writer == nullptr)
        {
            // A writer owns the stream only once it has been created, so here it must be deleted
            // by hand.
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    return block;
}

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth)
{
    juce::WavAudioFormat wav;
    return encodeAudio (wav, signal, sampleRate, bitDepth);
}

juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth)
{
    juce::FlacAudioFormat flac;
    return encodeAudio (flac, signal, sampleRate, bitDepth);
}

juce::MemoryBlock encodeOgg (const juce::AudioBuffer<float>& signal, double sampleRate)
{
    juce::OggVorbisAudioFormat ogg;
    return encodeAudio (ogg, signal, sampleRate, 16);
}

juce::MemoryBlock encodeFlacNumbered (const juce::AudioBuffer<float>& signal, double sampleRate, int bitDepth,
                                      const std::function<juce::uint64 (juce::uint64)>& numberOf)
{
    // What the libFLAC callback reaches through its client pointer. The frames count covers audio
    // frames only, and ok stays false once a write has failed.
    struct Output
    {
        juce::MemoryOutputStream stream;
        const std::function<juce::uint64 (juce::uint64)>& numberOf;
        juce::uint64 frames = 0;
        bool ok = true;
    } output { {}, numberOf };

    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, unsigned int samples, unsigned int, void* client)
    {
        auto& out = *static_cast<Output*> (client);

        // Each call with samples carries one whole audio frame, so numberOf is asked for 0, 1, 2
        // and so on in stream order.
        if (samples == 0)
            out.ok = out.stream.write (buffer, bytes) && out.ok;   // metadata
        else
            out.ok = writeRenumberedFlacFrame (buffer, bytes, out.numberOf (out.frames++), out.stream) && out.ok;

        // The encoder is told to go on even after a failed write; the failure stays in ok and
        // empties the result at the end.
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };

    const auto channels = signal.getNumChannels(), length = signal.getNumSamples();
    auto* encoder = FLAC__stream_encoder_new();
    // libFLAC takes these settings only before the stream is initialised.
    FLAC__stream_encoder_set_channels (encoder, (unsigned int) channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned int) bitDepth);
    FLAC__stream_encoder_set_sample_rate (encoder, (unsigned int) sampleRate);
    FLAC__stream_encoder_set_blocksize (encoder, 4096);
    // With no seek callback, libFLAC cannot go back to correct the stream header at the end, so
    // the length given here is the one a reader sees.
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) length);
    FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &output);

    // At 16 bits scale is 32768: 0.5 becomes 16384, and 1.0 is held at 32767, the largest value
    // that fits. Up to 24 bits, scale - 1 is exact as a float.
    const auto scale = (float) (1 << (bitDepth - 1));
    std::vector<FLAC__int32> interleaved ((size_t) (channels * length));
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (i * channels + c)] = (FLAC__int32) juce::jlimit (-scale, scale - 1.0f, std::round (signal.getSample (c, i) * scale));

    output.ok = FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned int) length) && output.ok;
    // Finishing pushes the last, possibly shorter, block through the callback, so it comes before
    // the output is read. The call stands left of the && so that it runs even when encoding
    // failed.
    output.ok = FLAC__stream_encoder_finish (encoder) && output.ok;
    FLAC__stream_encoder_delete (encoder);
    return output.ok ? output.stream.getMemoryBlock() : juce::MemoryBlock();
}

juce::MemoryBlock loadMp3Fixture()
{
    juce::MemoryBlock block;
    juce::File (KELO_TEST_FIXTURES).getChildFile ("tone.mp3").loadFileAsData (block);
    return block;
}

namespace
{
    ReadBack readBack (std::unique_ptr<juce::AudioFormatReader> reader)
    {
    ReadBack result;
    // ok tells that a reader was found; without one the other fields keep their defaults.
    if (reader == nullptr)
        return result;

    result.ok = true;
    result.formatName = reader->getFormatName();
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.metadata = reader->metadataValues;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
    }
}

ReadBack readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return readBack (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)));
}

ReadBack decodeAudio (const juce::MemoryBlock& bytes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return readBack (std::unique_ptr<juce::AudioFormatReader> (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, true))));
}

juce::File writeBytesFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

juce::StringArray riffInfoKeys (const juce::File& wavFile)
{
    juce::MemoryBlock data;
    wavFile.loadFileAsData (data);
    const auto* bytes = static_cast<const char*> (data.getData());
    juce::StringArray keys;

    // Chunks begin after the 12 bytes of "RIFF", size and form type. Twelve more bytes must
    // remain, so that the id, the size and a list type can all be read.
    for (size_t i = 12; i + 12 <= data.getSize();)
    {
        const juce::String id (bytes + i, 4);
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (bytes + i + 4);

        if (id == "LIST" && juce::String (bytes + i + 8, 4) == "INFO")
        {
            for (size_t j = i + 12; j + 8 <= i + 8 + size;)
            {
                keys.add (juce::String (bytes + j, 4));
                const auto subSize = (size_t) juce::ByteOrder::littleEndianInt (bytes + j + 4);
                // Odd-sized data is followed by a pad byte that its size leaves out: an entry of 5
                // bytes takes 8 + 5 + 1 = 14.
                j += 8 + subSize + (subSize & 1);
            }
        }

        i += 8 + size + (size & 1);
    }

    return keys;
}
