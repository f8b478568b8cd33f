#include "export/RenderAhead.h"

#include <system_error>

RenderAhead::RenderAhead (Producer producer)
    : produce (std::move (producer))
{
    try
    {
        worker = std::thread ([this] { produceInOrder(); });
    }
    catch (const std::system_error&)
    {
        // No thread: next() makes each block itself.
    }
}

RenderAhead::~RenderAhead()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }

    changed.notify_all();

    if (worker.joinable())
        worker.join();
}

void RenderAhead::produceInOrder()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return quitting || (! ended && ready.size() < blocksAhead); });

        if (quitting)
            return;

        juce::AudioBuffer<float> block;

        if (! spare.empty())
        {
            block = std::move (spare.back());
            spare.pop_back();
        }

        guard.unlock();
        auto made = -1;
        std::exception_ptr thrown;

        // What the producer throws (no memory) is the caller's, as it would
        // be without this thread: it ends the blocks, and next() throws it.
        try
        {
            made = produce (block);
        }
        catch (...)
        {
            thrown = std::current_exception();
        }

        guard.lock();
        failure = thrown;

        // The end and a failure are handed on as blocks too, and nothing follows them.
        ended = made <= 0;
        ready.emplace_back (made, std::move (block));
        changed.notify_all();
    }
}

int RenderAhead::next (juce::AudioBuffer<float>& destination)
{
    if (! worker.joinable())
        return produce (destination);

    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return ! ready.empty(); });

    const auto made = ready.front().first;

    // The last answer stays for any further call.
    if (made <= 0)
    {
        if (failure != nullptr)
            std::rethrow_exception (failure);

        return made;
    }

    std::swap (ready.front().second, destination);
    spare.push_back (std::move (ready.front().second));
    ready.pop_front();
    changed.notify_all();
    return made;
}
