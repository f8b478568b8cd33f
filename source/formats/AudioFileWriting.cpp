/*
 * Writes samples, raw bytes or whole streams to a file and reports whether everything got there.
 * The sample-writing functions that take a target go through writeThroughFormat, which empties the
 * target, puts a recording proxy between the audio writer and the file stream, lets a callback
 * supply the samples, and judges the result only once the writer is destroyed. writeBytes and
 * copyStream need no audio writer but empty the target the same way. Where a stop flag is taken,
 * it is polled once per block, and stopping ends as an incomplete write. A failed target is left
 * on disk for the caller.
 */
#include "formats/AudioFileWriting.h"
#include "formats/FlacWriter.h"
#include "formats/Metadata.h"
#include "library/LibraryFolder.h"


namespace
{
    // Large writes: a long file costs few system calls (32 KiB writes took a
    // tenth of a whole-file export).
    constexpr size_t streamBufferBytes = 1 << 20;

    // Written in blocks, so that a job asked to stop (the plug-in is going
    // away) ends within one block instead of encoding to the end.
    constexpr int blockSamples = 1 << 16;

    /** Passes everything to the file stream and remembers whether any write
        failed. The audio writer owns (and deletes) this proxy, so the file
        stream itself outlives the writer and can be checked once the writer
        has finished the headers.
    */
    class FailureRecordingStream  : public juce::OutputStream
    {
    public:
        FailureRecordingStream (juce::FileOutputStream& destination, bool& anyFailure)
            : file (destination), failed (anyFailure) {}

        void flush() override                              { file.flush(); }
        bool setPosition (juce::int64 position) override   { return record (file.setPosition (position)); }
        juce::int64 getPosition() override                 { return file.getPosition(); }
        bool write (const void* data, size_t bytes) override  { return record (file.write (data, bytes)); }

    private:
        // Sticky: a later success cannot clear an earlier failure, and failed seeks count too,
        // since a writer may seek back to complete its header. The flag lives outside the proxy
        // because the proxy is gone by the time it is read.
        bool record (bool ok)
        {
            failed = failed || ! ok;
            return ok;
        }

        juce::FileOutputStream& file;
        bool& failed;
    };

    // A file stream on an existing file appends: every write starts from the first byte.
    bool startsFromFirstByte (juce::FileOutputStream& file)
    {
        // truncate cuts the file at the current position, so the seek must come first. Without the
        // cut, writing 1 MB over an old 10 MB file would leave 9 MB of old data behind it.
        return ! file.failedToOpen() && file.setPosition (0) && file.truncate().wasOk();
    }

    template <typename WriteSamples>
    WriteOutcome writeThroughFormat (const juce::File& target, juce::AudioFormat& format, double sampleRate,
                             unsigned int channels, int bitDepth, const juce::StringPairArray& metadata,
                             WriteSamples&& writeSamples)
    {
        // Declared before the proxy and the writer, so that it is destroyed after them: the
        // writer's destructor may still write through it.
        juce::FileOutputStream file (target, streamBufferBytes);

        if (! startsFromFirstByte (file))
            return WriteOutcome::notStarted;

        auto failed = false;
        auto proxy = std::make_unique<FailureRecordingStream> (file, failed);

        // FLAC is encoded on both cores: it is the slowest step of a FLAC export.
        const auto flac = dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr;
        auto writer = flac ? createFlacWriter (proxy.get(), sampleRate, channels, bitDepth, vorbisComments (metadata))
                           : std::unique_ptr<juce::AudioFormatWriter> (format.createWriterFor (proxy.get(), sampleRate, channels, bitDepth, metadata, 0));

        // The proxy still belongs to this function here, so returning early frees it. Releasing it
        // before a writer exists would leak it; not releasing it afterwards would delete it twice.
        if (writer == nullptr)
            return WriteOutcome::notStarted;

        proxy.release();   // the writer owns it now
        // The FLAC writer is flushed only when all samples were accepted, and its answer counts
        // towards success.
        const auto samplesWritten = writeSamples (*writer) && (! flac || writer->flush());
        // Has to happen before the checks below: the header writes go through the proxy, so a disk
        // that fills up only now still sets failed.
        writer.reset();    // completes the headers

        // Up to 1 MiB may still sit in the stream's buffer, and an error in writing it shows in
        // the status only after this.
        file.flush();

        if (samplesWritten && ! failed && file.getStatus().wasOk())
            return WriteOutcome::written;

        // A stopped job leaves the file status ok and so ends as failedPartWay; only a failed
        // status is examined for a full disk.
        return ! file.getStatus().wasOk() && reasonForWriteFailure (file.getStatus()) == FailureReason::diskFull
                   ? WriteOutcome::failedForRoom
                   : WriteOutcome::failedPartWay;
    }
}

FailureReason reasonForOutcome (WriteOutcome outcome)
{
    switch (outcome)
    {
        case WriteOutcome::written:         return FailureReason::none;
        case WriteOutcome::failedForRoom:   return FailureReason::diskFull;
        case WriteOutcome::notStarted:
        case WriteOutcome::failedPartWay:   return FailureReason::writeFailed;
    }

    // Reached only by a value outside the enum. With no default label above, compilers can warn
    // when an enumerator is left out.
    return FailureReason::writeFailed;
}

WriteOutcome writeAudioFile (const juce::File& target, juce::AudioFormat& format, const juce::AudioBuffer<float>& samples,
                     double sampleRate, int bitDepth, const juce::StringPairArray& metadata, const StopFlag& stop)
{
    return writeThroughFormat (target, format, sampleRate, (unsigned int) samples.getNumChannels(), bitDepth, metadata,
                               [&samples, &stop] (juce::AudioFormatWriter& writer) { return writeSamplesInBlocks (writer, samples, stop); });
}

bool writeSamplesInBlocks (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples, const StopFlag& stop)
{
    std::vector<const float*> channels ((size_t) samples.getNumChannels());

    // 100000 samples go out as 65536 and then 34464. An empty buffer skips the loop and counts as
    // written, without a look at the stop flag.
    for (int start = 0; start < samples.getNumSamples(); start += blockSamples)
    {
        // The writer reads each block from the start of the pointers it is given, so they are
        // moved on every time.
        for (size_t c = 0; c < channels.size(); ++c)
            channels[c] = samples.getReadPointer ((int) c, start);

        const auto length = juce::jmin (blockSamples, samples.getNumSamples() - start);

        if (stop.load() || ! writer.writeFromFloatArrays (channels.data(), (int) channels.size(), length))
            return false;
    }

    return true;
}

// Takes no stop flag: a callback that wants to end early returns false, which rules out the
// written outcome.
WriteOutcome writeAudioFileFrom (const juce::File& target, juce::AudioFormat& format, double sampleRate, int channels,
                                 int bitDepth, const juce::StringPairArray& metadata,
                                 const std::function<bool (juce::AudioFormatWriter&)>& writeSamples)
{
    return writeThroughFormat (target, format, sampleRate, (unsigned int) channels, bitDepth, metadata, writeSamples);
}

WriteOutcome writeWavFromReader (const juce::File& target, juce::AudioFormatReader& reader, const juce::StringPairArray& metadata,
                                 const StopFlag& stop, JobProgress& progress)
{
    juce::WavAudioFormat wav;
    return writeThroughFormat (target, wav, reader.sampleRate, reader.numChannels, 24, metadata,
                               [&reader, &stop, &progress] (juce::AudioFormatWriter& writer)
                               {
                                   // The position is 64-bit because a reader's length can exceed
                                   // an int.
                                   for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockSamples)
                                   {
                                       const auto length = juce::jmin ((juce::int64) blockSamples, reader.lengthInSamples - start);

                                       if (stop.load() || ! writer.writeFromAudioReader (reader, start, length))
                                           return false;

                                       // Counted per channel frame and only after the block was
                                       // accepted, whereas copyStream adds bytes to the same
                                       // stage.
                                       progress.add (JobProgress::Stage::write, length);
                                   }

                                   return true;
                               });
}

bool writeBytes (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::FileOutputStream file (target, streamBufferBytes);

    if (! startsFromFirstByte (file))
        return false;

    const auto written = file.write (bytes.getData(), bytes.getSize());
    // write may only have filled the buffer, so the status is read after flushing.
    file.flush();
    return written && file.getStatus().wasOk();
}

WriteOutcome copyStream (juce::InputStream& source, const juce::File& target, const StopFlag& stop, JobProgress& progress)
{
    juce::FileOutputStream file (target, streamBufferBytes);

    // The target is emptied before the source is rewound, so a source that cannot seek leaves an
    // empty file and notStarted.
    if (! startsFromFirstByte (file) || ! source.setPosition (0))
        return WriteOutcome::notStarted;

    juce::HeapBlock<char> block (1 << 20);
    // Captures the file by reference, so the status is the one at the time of the call.
    const auto failedWrite = [&file]
    {
        return reasonForWriteFailure (file.getStatus()) == FailureReason::diskFull ? WriteOutcome::failedForRoom
                                                                                 : WriteOutcome::failedPartWay;
    };

    while (! source.isExhausted())
    {
        const auto got = source.read (block.get(), 1 << 20);

        // Getting nothing from a source that is not exhausted means it broke off; going on could
        // loop for ever. The stop flag is checked after the read, so a stopped copy drops the
        // block just read.
        if (got <= 0 || stop.load())
            return WriteOutcome::failedPartWay;

        if (! file.write (block.get(), (size_t) got))
            return failedWrite();

        progress.add (JobProgress::Stage::write, got);
    }

    file.flush();
    // The last buffered bytes can fail here even though each write above succeeded.
    return file.getStatus().wasOk() ? WriteOutcome::written : failedWrite();
}
