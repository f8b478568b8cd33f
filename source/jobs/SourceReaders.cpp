/*
 * Turns a web address into an audio reader, and a reader into the frame function a render calls.
 * openAddressReader() opens a SourceStream, lets a format reader read through a shared handle to
 * it, and returns the reader with two functions that question the stream later. framesOfReader()
 * can take that reader and its failed function. Both look up the stop flag when they are called,
 * not while frames are read.
 */
#include "jobs/SourceReaders.h"
#include "formats/AudioReaders.h"
#include "jobs/RunningJobs.h"
#include "network/SourceStream.h"
#include "library/LibraryFolder.h"

namespace
{
    // The reader owns the stream it reads and may be gone before the job asks
    // why its frames failed: the stream is shared by the reader and the job.
    class SharedSourceStream  : public juce::InputStream
    {
    public:
        explicit SharedSourceStream (std::shared_ptr<SourceStream> s)  : stream (std::move (s)) {}

        juce::int64 getTotalLength() override                { return stream->getTotalLength(); }
        bool isExhausted() override                          { return stream->isExhausted(); }
        int read (void* destination, int bytes) override     { return stream->read (destination, bytes); }
        juce::int64 getPosition() override                   { return stream->getPosition(); }
        bool setPosition (juce::int64 newPosition) override  { return stream->setPosition (newPosition); }

    private:
        std::shared_ptr<SourceStream> stream;
    };
}

juce::File sourceScratchPlace()
{
    return getLibraryFolder().getChildFile ("source");
}

SourceFrames framesOfReader (std::shared_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed, juce::int64 offset)
{
    // The job's own flag: these frames may be read on another thread of it.
    return [reader, failed, offset, &stop = RunningJobs::stopFlag()] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
    {
        // The stop flag is tested first, so a stopped job starts no further read. failed() is
        // asked after the read, so a request that failed during it fails the frames whatever the
        // reader returned. With offset 1000, start 1500 reads from the reader's frame 500.
        return ! stop.load()
            && reader->read (&destination, 0, count, start - offset, true, true)
            && (failed == nullptr || ! failed());
    };
}

AddressReader openAddressReader (const juce::String& address, juce::AudioFormatManager& formats, bool readOnceForward)
{
    SourceStream::Options options;
    options.stop = &RunningJobs::stopFlag();
    options.progress = &RunningJobs::progress();

    if (readOnceForward)
        options.cachedBlocks = options.blocksPerRequest = 2;

    auto source = std::make_shared<SourceStream> (address, sourceScratchPlace(), options);

    // The stream must be open before a reader is made, since finding the format already reads from
    // it.
    if (! source->open())
        return { {}, {}, {}, source->whyFailed() };

    auto reader = readerForStream (formats, std::make_unique<SharedSourceStream> (source));

    if (reader == nullptr)
        return { {}, {}, {}, { FailureReason::notAudio, 0 } };

    return { std::move (reader), [source] { return source->failed(); }, [source] { return source->whyFailed(); }, {} };
}
