#include "formats/FlacReader.h"
#include "formats/FlacFrames.h"

#include <FLAC/stream_decoder.h>

namespace
{
    class FlacReader  : public juce::AudioFormatReader
    {
    public:
        explicit FlacReader (juce::InputStream* source)
            : AudioFormatReader (source, juce::FlacAudioFormat().getFormatName()),
              decoder (FLAC__stream_decoder_new())
        {
            if (decoder != nullptr
                 && FLAC__stream_decoder_init_stream (decoder, readBytes, seekBytes, tellBytes, lengthBytes, isAtEnd,
                                                      takeFrame, takeMetadata, noteError, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
                hasStreamInfo = FLAC__stream_decoder_process_until_end_of_metadata (decoder) && hasStreamInfo;

            // A stream's audio starts at its first frame: one numbered
            // otherwise tells every frame's audio later than it plays, which
            // a seek would believe. So the first frame is decoded now, and
            // such a stream is read nowhere (decodeNextFrame).
            if (isUsable())
                decodeNextFrame();
        }

        ~FlacReader() override
        {
            if (decoder != nullptr)
            {
                FLAC__stream_decoder_finish (decoder);
                FLAC__stream_decoder_delete (decoder);
            }
        }

        bool isUsable() const noexcept  { return hasStreamInfo && lengthInSamples > 0; }

        bool readSamples (int* const* destinations, int destinationChannels, int startOffset,
                          juce::int64 start, int count) override
        {
            clearSamplesBeyondAvailableLength (destinations, destinationChannels, startOffset, start, count, lengthInSamples);

            while (count > 0)
            {
                // A stream that told two places for some of its audio may
                // tell a wrong one anywhere: nothing more is read from it.
                if (start < 0 || contradicted)
                    return false;

                if (start >= framesStart && start < framesStart + frameLength)
                {
                    const auto offset = (int) (start - framesStart);
                    const auto n = juce::jmin (count, frameLength - offset);

                    for (int c = 0; c < destinationChannels; ++c)
                    {
                        if (destinations[c] == nullptr)
                            continue;

                        if (c < (int) numChannels)
                            std::memcpy (destinations[c] + startOffset, frame[(size_t) c].data() + offset, (size_t) n * sizeof (int));
                        else
                            std::memset (destinations[c] + startOffset, 0, (size_t) n * sizeof (int));
                    }

                    start += n;
                    startOffset += n;
                    count -= n;
                    continue;
                }

                if (! (start == nextSample ? decodeNextFrame() : seekTo (start)))
                    return false;
            }

            return true;
        }

    private:
        // The next frame, which must follow the last one without a gap or a
        // damaged frame on the way (libFLAC hands those on as silence).
        bool decodeNextFrame()
        {
            const auto expected = nextSample;
            damaged = false;
            frameLength = 0;

            if (! FLAC__stream_decoder_process_single (decoder) || damaged || frameLength == 0 || framesStart != expected)
            {
                // An intact frame that does not start where the last one
                // ended: the stream's numbers repeat or skip.
                contradicted = contradicted || (! damaged && frameLength > 0 && framesStart != expected);
                return recover();
            }

            return true;
        }

        // libFLAC's seek delivers the frame holding the target, from the target
        // on, found by the numbers frames carry; the frame is believed only
        // where it agrees with every frame decoded before (takeFrame).
        bool seekTo (juce::int64 target)
        {
            frameLength = 0;
            seeking = true;
            const auto found = FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) target);
            seeking = false;

            if (! found || damaged || contradicted || frameLength == 0 || framesStart != target)
                return recover();

            return true;
        }

        // After a failure the decoder's position is unknown: the next read seeks.
        bool recover()
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);

            if (state == FLAC__STREAM_DECODER_SEEK_ERROR || state == FLAC__STREAM_DECODER_ABORTED)
                FLAC__stream_decoder_flush (decoder);

            frameLength = 0;
            framesStart = nextSample = -1;
            damaged = false;
            return false;
        }

        //==============================================================================
        static FlacReader& of (void* self)  { return *static_cast<FlacReader*> (self); }

        static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
        {
            auto& input = *of (self).input;
            const auto got = input.read (buffer, (int) juce::jmin (*bytes, (size_t) std::numeric_limits<int>::max()));
            *bytes = (size_t) juce::jmax (0, got);

            if (got > 0)
                return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;

            return input.isExhausted() ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }

        static FLAC__StreamDecoderSeekStatus seekBytes (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
        {
            auto& input = *of (self).input;
            return offset <= (FLAC__uint64) input.getTotalLength() && input.setPosition ((juce::int64) offset)
                       ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        }

        static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
        {
            *offset = (FLAC__uint64) juce::jmax ((juce::int64) 0, of (self).input->getPosition());
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        }

        static FLAC__StreamDecoderLengthStatus lengthBytes (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
        {
            const auto total = of (self).input->getTotalLength();

            if (total < 0)
                return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

            *length = (FLAC__uint64) total;
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        }

        static FLAC__bool isAtEnd (const FLAC__StreamDecoder*, void* self)
        {
            return of (self).input->isExhausted();
        }

        static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
        {
            if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
                return;

            auto& reader = of (self);
            const auto& info = metadata->data.stream_info;
            reader.sampleRate = info.sample_rate;
            reader.numChannels = info.channels;
            reader.bitsPerSample = info.bits_per_sample;
            reader.lengthInSamples = (juce::int64) info.total_samples;
            reader.usesFloatingPointData = false;
            reader.hasStreamInfo = info.sample_rate > 0 && info.channels > 0 && info.bits_per_sample >= 4 && info.bits_per_sample <= 32;
            reader.frame.resize (info.channels);
        }

        // Samples as the framework's integer readers give them: left-justified in 32 bits.
        static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* decoded,
                                                         const FLAC__int32* const buffer[], void* self)
        {
            auto& reader = of (self);
            const auto& header = decoded->header;

            if (! reader.hasStreamInfo || header.channels != reader.numChannels || header.bits_per_sample != reader.bitsPerSample
                 || header.blocksize == 0)
            {
                reader.damaged = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            const auto shift = 32 - (int) reader.bitsPerSample;
            const auto length = (int) header.blocksize;

            for (unsigned int c = 0; c < reader.numChannels; ++c)
            {
                auto& samples = reader.frame[c];
                samples.resize ((size_t) length);

                for (int i = 0; i < length; ++i)
                    samples[(size_t) i] = (int) ((juce::uint32) buffer[c][i] << shift);
            }

            const auto start = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                   ? (juce::int64) header.number.sample_number
                                   : (juce::int64) header.number.frame_number * length;

            // Where the frame ends, in samples (the same for a frame a seek
            // cut at its target) and in bytes: the place it tells for its audio.
            FLAC__uint64 endOffset = 0;
            const auto follows = ! reader.seeking && start == reader.nextSample;

            if (! FLAC__stream_decoder_get_decode_position (reader.decoder, &endOffset))
            {
                reader.damaged = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            if (! reader.places.note (start + length, (juce::int64) endOffset, follows))
            {
                reader.contradicted = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            reader.framesStart = start;
            reader.frameLength = length;
            reader.nextSample = reader.framesStart + length;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        // While seeking, libFLAC probes the stream and may land on what only
        // looks like a frame: what it finds there is not handed on. Otherwise
        // an error means a frame was skipped or handed on as silence.
        static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
        {
            auto& reader = of (self);

            if (! reader.seeking)
                reader.damaged = true;
        }

        FLAC__StreamDecoder* decoder = nullptr;
        bool hasStreamInfo = false, seeking = false, damaged = false, contradicted = false;
        FlacFramePlaces places;
        std::vector<std::vector<int>> frame;     // the last frame decoded, per channel
        juce::int64 framesStart = -1, nextSample = 0;
        int frameLength = 0;
    };
}

bool startsAsFlac (juce::InputStream& stream)
{
    juce::uint8 start[10] {};

    if (! stream.setPosition (0) || stream.read (start, 10) != 10)
        return false;

    if (std::memcmp (start, "fLaC", 4) == 0)
        return true;

    // An ID3v2 tag: ten bytes, then its size in four 7-bit bytes, and a footer of ten when flagged.
    if (std::memcmp (start, "ID3", 3) != 0 || ((start[6] | start[7] | start[8] | start[9]) & 0x80) != 0)
        return false;

    const auto tagSize = 10 + ((juce::int64) start[6] << 21 | (juce::int64) start[7] << 14 | (juce::int64) start[8] << 7 | start[9])
                       + ((start[5] & 0x10) != 0 ? 10 : 0);
    char marker[4] {};
    return stream.setPosition (tagSize) && stream.read (marker, 4) == 4 && std::memcmp (marker, "fLaC", 4) == 0;
}

std::unique_ptr<juce::AudioFormatReader> createFlacReader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr || ! stream->setPosition (0))
        return {};

    auto reader = std::make_unique<FlacReader> (stream.release());

    if (! reader->isUsable())
        return {};

    return reader;
}
