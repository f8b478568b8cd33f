#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

/** Gives the blocks a producer makes, in order, made on a thread of its own
    a few blocks ahead of the caller: so the change of sample rate overlaps
    with the edits before it. Where no thread can start, each block is made
    when it is asked for.
*/
class RenderAhead
{
public:
    /** Fills the buffer it is given and returns the frames made: 0 once all
        are, -1 on failure. */
    using Producer = std::function<int (juce::AudioBuffer<float>&)>;

    explicit RenderAhead (Producer producer);
    ~RenderAhead();

    /** The next block, swapped into destination; what the producer returned.
        What the producer threw is thrown here, as without a thread.
    */
    int next (juce::AudioBuffer<float>& destination);

private:
    void produceInOrder();

    static constexpr size_t blocksAhead = 3;

    Producer produce;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<int, juce::AudioBuffer<float>>> ready;   // frames made, and the block
    std::vector<juce::AudioBuffer<float>> spare;
    bool ended = false, quitting = false;
    std::exception_ptr failure;   // what the producer threw, once it ended the blocks
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (RenderAhead)
};
