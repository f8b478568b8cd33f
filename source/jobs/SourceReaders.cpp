#include "jobs/SourceReaders.h"
#include "formats/AudioReaders.h"
#include "jobs/RunningJobs.h"
#include "network/SourceStream.h"
#include "library/LibraryFolder.h"

juce::File sourceScratchPlace()
{
    return getLibraryFolder().getChildFile ("source");
}

SourceFrames framesOfReader (std::shared_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed, juce::int64 offset)
{
    // The job's own flag: these frames may be read on another thread of it.
    return [reader, failed, offset, &stop = RunningJobs::stopFlag()] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
    {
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

    auto stream = std::make_unique<SourceStream> (address, sourceScratchPlace(), options);

    if (! stream->open())
        return { {}, {}, {}, stream->whyFailed() };

    auto* source = stream.get();
    auto reader = readerForStream (formats, std::move (stream));

    if (reader == nullptr)
        return { {}, {}, {}, { FailureReason::notAudio, 0 } };

    return { std::move (reader), [source] { return source->failed(); }, [source] { return source->whyFailed(); }, {} };
}
