/*
 * Encodes FLAC in pieces on two pool threads and joins them into one stream. The writer gathers
 * samples into a piece; a full one goes to the pool, where a job adds its audio to the shared MD5
 * and encodes it with an encoder of its own, renumbering its frames. Only the calling thread
 * touches the output, and it writes pieces oldest first. flush must end the stream: it encodes the
 * last short piece, empties the queue, then goes back to complete the header written at the start.
 */
#include "formats/FlacWriter.h"
#include "formats/FlacFrames.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <nettle/md5.h>
#include <condition_variable>
#include <deque>
#include <mutex>

// Exported by libFLAC (the flac program's --no-md5-sum uses it) but left out
// of its public header: each piece's encoder would sign its own piece, work
// that the whole stream's signature makes useless.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5 (FLAC__StreamEncoder*, FLAC__bool);

namespace
{
    // Blocks in a piece: 2.7 s at 48 kHz, long enough that starting an
    // encoder costs nothing against encoding it, short enough that the
    // three pieces alive at once hold little.
    constexpr int blocksPerPiece = 32;
    // Also the bound on the queue: starting a third piece makes the caller wait for the oldest.
    constexpr int encodingThreads = 2;

    struct EncoderSettings
    {
        unsigned int channels = 0, bitsPerSample = 0, sampleRate = 0;
    };

    /** A new encoder with the framework's FLAC writer's settings; the
        signature of the audio is ours to compute, across pieces. */
    FLAC__StreamEncoder* newEncoder (const EncoderSettings& settings)
    {
        auto* encoder = FLAC__stream_encoder_new();

        if (encoder != nullptr)
        {
            // Mid-side coding works on a left and right pair, so it is on for two channels only.
            const auto stereo = settings.channels == 2;
            FLAC__stream_encoder_set_do_mid_side_stereo (encoder, stereo);
            FLAC__stream_encoder_set_loose_mid_side_stereo (encoder, stereo);
            FLAC__stream_encoder_set_channels (encoder, settings.channels);
            FLAC__stream_encoder_set_bits_per_sample (encoder, settings.bitsPerSample);
            FLAC__stream_encoder_set_sample_rate (encoder, settings.sampleRate);
            // 0 lets libFLAC choose the block size when the encoder is initialised. Equal settings
            // give equal sizes, so what startStream reads back holds for the pieces too.
            FLAC__stream_encoder_set_blocksize (encoder, 0);
            FLAC__stream_encoder_set_do_escape_coding (encoder, true);
            FLAC__stream_encoder_set_do_md5 (encoder, false);
        }

        return encoder;
    }

    // What collect gathers from one encoder. firstFrameNumber is the place in the whole stream of
    // that encoder's frame 0; a smallestFrame of 0 means no frame yet.
    struct EncoderOutput
    {
        juce::MemoryOutputStream bytes;
        juce::uint64 firstFrameNumber = 0;
        juce::uint32 smallestFrame = 0, largestFrame = 0;
        bool keepsHeader = false, ok = true;
    };

    // libFLAC calls this for its header and then for each frame. Every encoder counts its frames
    // from 0, so the piece's first number is added: frame 5 of the third piece becomes 64 + 5 =
    // 69.
    FLAC__StreamEncoderWriteStatus collect (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                            unsigned int samples, unsigned int currentFrame, void* client)
    {
        auto& output = *static_cast<EncoderOutput*> (client);

        if (samples == 0)   // the stream's header: kept once, for the whole stream
        {
            if (output.keepsHeader)
                output.ok = output.bytes.write (buffer, bytes) && output.ok;

            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }

        // The size is measured on what was written, not taken from bytes: a new number can be
        // longer. Frame 2 of the piece starting at 128 becomes 130, whose coded number takes two
        // bytes instead of one.
        const auto before = output.bytes.getPosition();
        output.ok = writeRenumberedFlacFrame (buffer, bytes, output.firstFrameNumber + currentFrame, output.bytes) && output.ok;

        const auto frameSize = (juce::uint32) (output.bytes.getPosition() - before);
        output.smallestFrame = output.smallestFrame == 0 ? frameSize : juce::jmin (output.smallestFrame, frameSize);
        output.largestFrame = juce::jmax (output.largestFrame, frameSize);

        return output.ok ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    /** The MD5 signature of the whole stream's audio, over the samples as
        the format stores them in a plain file: interleaved, little-endian,
        in whole bytes. Pieces are added in their order, each by the thread
        that encodes it, while the other thread encodes. */
    class StreamSignature
    {
    public:
        StreamSignature()  { md5_init (&md5); }

        void add (juce::uint64 pieceIndex, const std::vector<int*>& channels, int frames, int bytesPerSample)
        {
            // MD5 depends on order, so a piece waits until all before it were added. Indexes must
            // run from 0 without a gap, or the later ones wait forever.
            std::unique_lock<std::mutex> lock (mutex);
            turn.wait (lock, [&] { return piecesAdded == pieceIndex; });

            bytes.resize ((size_t) frames * channels.size() * (size_t) bytesPerSample);

            // createFlacWriter admits 16 and 24 bits only, so the size is 2 or 3.
            if (bytesPerSample == 2)
                pack<2> (channels, frames);
            else
                pack<3> (channels, frames);

            md5_update (&md5, bytes.size(), bytes.data());
            ++piecesAdded;
            turn.notify_all();
        }

        /** Once every piece was added. */
        void digest (juce::uint8* sixteenBytes)
        {
            // md5_digest also starts the context afresh, so the signature can be taken once; flush
            // sees to that with its finished flag.
            std::lock_guard<std::mutex> lock (mutex);
            md5_digest (&md5, 16, sixteenBytes);
        }

    private:
        template <int bytesPerSample>
        void pack (const std::vector<int*>& channels, int frames)
        {
            auto* byte = bytes.data();

            for (int i = 0; i < frames; ++i)
                for (auto* channel : channels)
                {
                    // In little-endian order the low bytes come first, so copying two or three of
                    // them drops just the sign extension: -2 in 16 bits gives fe ff.
                    const auto sample = juce::ByteOrder::swapIfBigEndian ((juce::uint32) channel[i]);
                    std::memcpy (byte, &sample, bytesPerSample);
                    byte += bytesPerSample;
                }
        }

        // Guards the count, the MD5 context and the packing buffer, which the encoding threads
        // share.
        std::mutex mutex;
        std::condition_variable turn;
        juce::uint64 piecesAdded = 0;
        md5_ctx md5;
        std::vector<juce::uint8> bytes;
    };

    /** Audio gathered for one encoder, and what it encoded. */
    struct Piece
    {
        // One block holds the channels one after another, each capacity samples long.
        // channelStarts points into it, so samples must not be resized afterwards.
        Piece (unsigned int channels, int capacity)
            : samples ((size_t) channels * (size_t) capacity)
        {
            for (size_t c = 0; c < channels; ++c)
                channelStarts.push_back (samples.data() + c * (size_t) capacity);
        }

        // Old samples stay, since frames tells how many count, and startEncoding sets the first
        // frame number. done must be unsignalled, or the piece would be taken for encoded too
        // early.
        void reuse()
        {
            frames = 0;
            encoded.bytes.reset();
            encoded.smallestFrame = encoded.largestFrame = 0;
            encoded.ok = true;
            done.reset();
        }

        std::vector<int> samples;
        std::vector<int*> channelStarts;
        int frames = 0;
        EncoderOutput encoded;
        juce::WaitableEvent done;
    };

    // Runs on a pool thread. finish encodes the samples libFLAC still holds, so it must come
    // before the result is judged. The last operand is read after collect has run, and brings in a
    // frame that could not be renumbered or stored.
    void encode (Piece& piece, const EncoderSettings& settings)
    {
        auto* encoder = newEncoder (settings);

        piece.encoded.ok = encoder != nullptr
            && FLAC__stream_encoder_init_stream (encoder, collect, nullptr, nullptr, nullptr, &piece.encoded)
                   == FLAC__STREAM_ENCODER_INIT_STATUS_OK
            && FLAC__stream_encoder_process (encoder, piece.channelStarts.data(), (unsigned int) piece.frames)
            && FLAC__stream_encoder_finish (encoder)
            && piece.encoded.ok;

        if (encoder != nullptr)
            FLAC__stream_encoder_delete (encoder);
    }

    /** The header the stream starts with, as one encoder writes it, and its
        block size: every piece but the last is whole blocks of it. */
    struct StreamStart
    {
        // A blockSize of 0 means failure. Otherwise the header has at least 42 bytes: 4 of marker,
        // 4 of block header and the 34 of stream information that completeHeader changes in place.
        juce::MemoryBlock header;
        int blockSize = 0;
    };

    /** A Vorbis comment block holding the comments; null when one could not be made. */
    FLAC__StreamMetadata* newCommentBlock (const juce::StringArray& comments)
    {
        // The caller owns the block. After a failure it is null and the remaining comments are
        // passed over.
        auto* block = FLAC__metadata_object_new (FLAC__METADATA_TYPE_VORBIS_COMMENT);

        for (const auto& comment : comments)
        {
            // Copied by libFLAC, UTF-8 as the format wants.
            auto text = comment.toStdString();
            const FLAC__StreamMetadata_VorbisComment_Entry entry { (FLAC__uint32) text.size(), reinterpret_cast<FLAC__byte*> (text.data()) };

            if (block != nullptr && ! FLAC__metadata_object_vorbiscomment_append_comment (block, entry, true))
            {
                FLAC__metadata_object_delete (block);
                block = nullptr;
            }
        }

        return block;
    }

    // Only this encoder's header is kept: the comments go to it alone.
    StreamStart startStream (const EncoderSettings& settings, const juce::StringArray& comments)
    {
        StreamStart start;
        EncoderOutput output;
        output.keepsHeader = true;
        auto* commentBlock = newCommentBlock (comments);

        if (auto* encoder = commentBlock != nullptr ? newEncoder (settings) : nullptr)
        {
            // libFLAC keeps a pointer to the block instead of a copy, so it is deleted only after
            // the encoder.
            FLAC__stream_encoder_set_metadata (encoder, &commentBlock, 1);

            if (FLAC__stream_encoder_init_stream (encoder, collect, nullptr, nullptr, nullptr, &output) == FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            {
                // Initialising has already sent the header to collect and settled the block size.
                // No audio is given, so finish adds no frame.
                start.blockSize = (int) FLAC__stream_encoder_get_blocksize (encoder);
                FLAC__stream_encoder_finish (encoder);
            }

            FLAC__stream_encoder_delete (encoder);
        }

        if (commentBlock != nullptr)
            FLAC__metadata_object_delete (commentBlock);

        // "fLaC", then the stream information block first.
        if (output.ok && output.bytes.getDataSize() >= 42 && std::memcmp (output.bytes.getData(), "fLaC", 4) == 0)
            start.header = output.bytes.getMemoryBlock();
        else
            start.blockSize = 0;

        return start;
    }

    // The calling thread gathers and writes; a job touches only its own piece, the signature and
    // the settings. A piece belongs to its job from startEncoding until done is signalled.
    class PieceByPieceFlacWriter  : public juce::AudioFormatWriter
    {
    public:
        PieceByPieceFlacWriter (juce::OutputStream* out, double rate, unsigned int channels, int bits, StreamStart start)
            : AudioFormatWriter (out, "FLAC file", rate, channels, (unsigned int) bits),
              settings { channels, (unsigned int) bits, (unsigned int) rate },
              streamStart (std::move (start)),
              pieceFrames (streamStart.blockSize * blocksPerPiece),
              headerPosition (juce::jmax (output->getPosition(), juce::int64 {})),
              pool (encodingThreads)
        {
            // headerPosition was taken before this write, so it marks where the header begins even
            // when the output already held something. A failure here shows in the first call to
            // write.
            ok = output->write (streamStart.header.getData(), streamStart.header.getSize());
            gathering = newPiece();
        }

        // Members are destroyed in reverse order, so the pieces would go before the pool: without
        // the wait a job could use freed samples. After flush the queue is empty.
        ~PieceByPieceFlacWriter() override
        {
            // Abandoned part-way: the encoders still hold their pieces.
            for (auto& piece : encoding)
                piece->done.wait();
        }

        bool write (const int** samplesToWrite, int numSamples) override
        {
            // Samples arrive left-justified in 32 bits and libFLAC wants them right-justified: at
            // 16 bits, 0x12340000 becomes 0x1234.
            const auto shift = 32 - (int) bitsPerSample;

            for (int done = 0; ok && done < numSamples;)
            {
                // Fills the piece at most to its end. With blocks of 4096 a piece is 131072
                // frames; if it holds 131000 and 512 arrive, 72 complete it and 440 go into the
                // next. A full piece is replaced at once, so count is never 0.
                const auto count = juce::jmin (numSamples - done, pieceFrames - gathering->frames);

                for (int c = 0; c < (int) numChannels; ++c)
                {
                    auto* destination = gathering->channelStarts[(size_t) c] + gathering->frames;

                    for (int i = 0; i < count; ++i)
                        destination[i] = samplesToWrite[c][done + i] >> shift;
                }

                gathering->frames += count;
                done += count;

                if (gathering->frames == pieceFrames)
                    startEncoding();
            }

            return ok;
        }

        // Ends the stream, so all audio must be given before it. A second call only repeats the
        // state of ok.
        bool flush() override
        {
            if (finished)
                return ok;

            finished = true;

            if (gathering->frames > 0)
                startEncoding();

            // Runs on after a failure too: each piece is waited for, though no more is written.
            while (! encoding.empty())
                writeOldestPiece();

            return ok && completeHeader();
        }

    private:
        // Moving spare out leaves it null until writeOldestPiece hands back another. In steady
        // running three pieces take turns and nothing is allocated.
        std::unique_ptr<Piece> newPiece()
        {
            if (spare == nullptr)
                return std::make_unique<Piece> (numChannels, pieceFrames);

            spare->reuse();
            return std::move (spare);
        }

        void startEncoding()
        {
            auto& piece = *gathering;
            // Every piece before this one is whole, so its first frame number is its index times
            // 32. The job takes the index by value, as piecesStarted moves on.
            piece.encoded.firstFrameNumber = (juce::uint64) piecesStarted++ * blocksPerPiece;
            pool.addJob ([this, &piece, index = piecesStarted - 1]
            {
                // Signing first lets the next piece's job have its turn while this one encodes.
                // The signal comes last: after it the caller may write the piece and reuse it.
                signature.add (index, piece.channelStarts, piece.frames, (int) (bitsPerSample + 7) / 8);
                encode (piece, settings);
                piece.done.signal();
            });

            encoding.push_back (std::move (gathering));

            // One piece per thread is encoding while the next is gathered.
            while ((int) encoding.size() > encodingThreads && ok)
                writeOldestPiece();

            gathering = newPiece();
        }

        void writeOldestPiece()
        {
            auto piece = std::move (encoding.front());
            encoding.pop_front();
            // The encoded bytes may be read only after this wait. Waiting for the front piece,
            // even when a later one is ready, keeps the stream in order.
            piece->done.wait();

            const auto& encoded = piece->encoded;
            ok = ok && encoded.ok && output->write (encoded.bytes.getData(), encoded.bytes.getDataSize());
            smallestFrame = smallestFrame == 0 ? encoded.smallestFrame : juce::jmin (smallestFrame, encoded.smallestFrame);
            largestFrame = juce::jmax (largestFrame, encoded.largestFrame);
            totalFrames += (juce::uint64) piece->frames;
            spare = std::move (piece);
        }

        // The stream information block, written first with what is known
        // before the audio, gets its frame sizes, length and signature.
        bool completeHeader()
        {
            // Skips the marker and the block header, 4 bytes each.
            auto* info = static_cast<juce::uint8*> (streamStart.header.getData()) + 8;
            const auto putBigEndian = [] (juce::uint8* at, juce::uint64 value, int bytes)
            {
                for (int i = bytes - 1; i >= 0; --i, value >>= 8)
                    at[i] = (juce::uint8) value;
            };

            putBigEndian (info + 4, smallestFrame, 3);
            putBigEndian (info + 7, largestFrame, 3);
            // The length has 36 bits. Its top four share this byte with part of the sample size,
            // which the mask keeps. 5000000000 is 0x12a05f200: 1 goes here, 2a05f200 into the next
            // four bytes.
            info[13] = (juce::uint8) ((info[13] & 0xf0) | ((totalFrames >> 32) & 0x0f));
            putBigEndian (info + 14, totalFrames & 0xffffffff, 4);
            signature.digest (info + 18);

            const auto end = output->getPosition();
            // Needs an output that can seek, or flush returns false. The position then goes back
            // to the end, so that anything written later follows the audio.
            return output->setPosition (headerPosition + 8)
                && output->write (info, 34)
                && output->setPosition (end);
        }

        // The order of these members matters: pieceFrames is computed from streamStart, so it must
        // be declared after it.
        const EncoderSettings settings;
        StreamStart streamStart;
        const int pieceFrames;
        const juce::int64 headerPosition;

        StreamSignature signature;
        juce::ThreadPool pool;
        std::unique_ptr<Piece> gathering, spare;
        std::deque<std::unique_ptr<Piece>> encoding;
        juce::uint64 piecesStarted = 0, totalFrames = 0;
        juce::uint32 smallestFrame = 0, largestFrame = 0;

        // Both are used by the calling thread alone; jobs report through their piece. Once false,
        // ok stays false and stops further output.
        bool ok = true, finished = false;
    };
}

// On success the writer owns the output. When nothing is returned the output is untouched and
// still the caller's, since the trial header goes to memory.
std::unique_ptr<juce::AudioFormatWriter> createFlacWriter (juce::OutputStream* output, double sampleRate,
                                                           unsigned int channels, int bitsPerSample,
                                                           const juce::StringArray& comments)
{
    // The depths the framework's FLAC format offers; the encoder judges the rest.
    if (output == nullptr || (bitsPerSample != 16 && bitsPerSample != 24) || sampleRate < 1)
        return {};

    auto start = startStream ({ channels, (unsigned int) bitsPerSample, (unsigned int) sampleRate }, comments);

    if (start.blockSize <= 0)
        return {};

    return std::make_unique<PieceByPieceFlacWriter> (output, sampleRate, channels, bitsPerSample, std::move (start));
}

// A frame header gives a rate in Hz in 16 bits, so up to 65535, and a higher one in tens of Hz:
// 44100 stays as it is, 96001 is told as 96000.
double rateAFlacFrameTells (double sampleRate) noexcept
{
    return sampleRate > 65535.0 ? std::round (sampleRate / 10.0) * 10.0 : sampleRate;
}
