#include "jobs/ReadAhead.h"

ReadAhead::ReadAhead (SourceFrames frames, int channelCount)
    : source (std::move (frames)), channels (channelCount), worker ([this] { readNextBlocks(); })
{
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }

    changed.notify_all();
    worker.join();
}

void ReadAhead::readNextBlocks()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return quitting || (asked && ! ready); });

        if (quitting)
            return;

        const auto start = aheadStart;
        const auto count = aheadCount;
        guard.unlock();

        ahead.setSize (channels, count, false, false, true);
        const auto wasRead = source (start, count, ahead);

        guard.lock();
        aheadRead = wasRead;
        ready = true;
        changed.notify_all();
    }
}

bool ReadAhead::read (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
{
    std::unique_lock<std::mutex> guard (lock);

    // The source is read by one thread at a time: the block being read ahead comes first.
    changed.wait (guard, [this] { return ! asked || ready; });

    auto wasRead = false;

    if (asked && aheadStart == start && aheadCount == count && aheadRead)
    {
        std::swap (ahead, destination);
        wasRead = true;
    }
    else
    {
        wasRead = source (start, count, destination);
    }

    const auto next = lastStart >= 0 && start < lastStart ? start - count : start + count;
    lastStart = start;
    asked = wasRead && next >= 0;

    if (asked)
    {
        aheadStart = next;
        aheadCount = count;
        ready = false;
        changed.notify_all();
    }

    return wasRead;
}

SourceFrames readingAhead (SourceFrames source, int channels)
{
    auto reader = std::make_shared<ReadAhead> (std::move (source), channels);
    return [reader] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
    {
        return reader->read (start, count, destination);
    };
}
