#pragma once

#include "export/BlockRender.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

/** Reads a source on a thread of its own, a few blocks ahead of the caller,
    in the order a renderer of the plan will ask for them (the region's
    blocks, backwards when reversed; never outside the region). Fetching and
    decoding then overlap with rendering and writing on a second core, and a
    fetch that takes long is hidden behind the blocks already read.
*/
class ReadAhead
{
public:
    ReadAhead (SourceFrames source, int channels, const RenderPlan& plan, int framesPerBlock);
    ~ReadAhead();

    /** The same frames the source gives: from the blocks read ahead when
        the caller asks in the expected order; otherwise read directly, and
        from then on always directly.
    */
    bool read (juce::int64 start, int count, juce::AudioBuffer<float>& destination);

private:
    struct Block
    {
        SourceRead where;
        bool wasRead = false;
        juce::AudioBuffer<float> frames;
    };

    void readInOrder();

    static constexpr size_t blocksAhead = 4;

    SourceFrames source;
    const int channels;
    const RenderPlan plan;
    const int framesPerBlock;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> ready;                        // read ahead, in the order asked
    std::vector<juce::AudioBuffer<float>> spare;    // buffers to read the next blocks into
    juce::int64 nextIndex = 0;
    bool reading = false, stopped = false, quitting = false;
    std::thread worker;
};

/** Frames read through a ReadAhead of their own, for a renderer of the plan
    with blocks of framesPerBlock. */
SourceFrames readingAhead (SourceFrames source, int channels, const RenderPlan& plan, int framesPerBlock);
