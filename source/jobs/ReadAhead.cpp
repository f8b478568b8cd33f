/*
 * Runs a source on a worker thread that fills a short queue, while read hands blocks from its
 * front to the caller. One mutex guards the queue, the spare buffers and the flags, and one
 * condition variable wakes both sides. The source itself is called without the lock; the reading
 * flag marks that time, so that the worker and the caller never call it together.
 */
#include "jobs/ReadAhead.h"

ReadAhead::ReadAhead (SourceFrames frames, int channelCount, const RenderPlan& renderPlan, int blockSize)
    : source (std::move (frames)), channels (channelCount), plan (renderPlan), framesPerBlock (blockSize),
      worker ([this] { readInOrder(); })
{
}

ReadAhead::~ReadAhead()
{
    {
        // Set under the lock, so that the worker cannot test the flag, miss the wake-up and then
        // sleep for good.
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }

    changed.notify_all();
    worker.join();
}

void ReadAhead::readInOrder()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        // With four blocks waiting the worker sleeps; once the caller takes block 0, it goes on to
        // read block 4.
        changed.wait (guard, [this] { return quitting || (! stopped && ready.size() < blocksAhead); });

        if (quitting)
            return;

        const auto where = nthSourceRead (plan, framesPerBlock, nextIndex++);

        if (where.count <= 0)   // the whole region is read
        {
            stopped = true;
            changed.notify_all();
            continue;
        }

        Block block { where, false, {} };

        if (! spare.empty())
        {
            block.frames = std::move (spare.back());
            spare.pop_back();
        }

        reading = true;
        guard.unlock();

        // A read that throws (no memory) here is made again by the caller,
        // where what it throws reaches the job.
        try
        {
            block.frames.setSize (channels, where.count, false, false, true);
            block.wasRead = source (where.start, where.count, block.frames);
        }
        catch (...)
        {
            block.wasRead = false;
        }

        guard.lock();
        reading = false;
        // A failed block is queued too: the caller reaches it after the good blocks before it, and
        // then reads the source directly.
        stopped = stopped || ! block.wasRead;
        ready.push_back (std::move (block));
        changed.notify_all();
    }
}

bool ReadAhead::read (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return ! ready.empty() || (stopped && ! reading); });

    if (! ready.empty() && ready.front().where.start == start && ready.front().where.count == count && ready.front().wasRead)
    {
        std::swap (ready.front().frames, destination);
        spare.push_back (std::move (ready.front().frames));
        ready.pop_front();
        changed.notify_all();
        return true;
    }

    // Out of the expected order, or a block that failed: the source is read
    // here, by one thread at a time, and no longer ahead.
    stopped = true;
    ready.clear();
    // A read already under way must end first; with stopped set, the worker starts no other.
    changed.wait (guard, [this] { return ! reading; });
    guard.unlock();

    return source (start, count, destination);
}

SourceFrames readingAhead (SourceFrames source, int channels, const RenderPlan& plan, int framesPerBlock)
{
    // Shared because a std::function must be copyable and a ReadAhead is not; its thread is joined
    // when the last copy goes.
    auto reader = std::make_shared<ReadAhead> (std::move (source), channels, plan, framesPerBlock);
    return [reader] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
    {
        return reader->read (start, count, destination);
    };
}
