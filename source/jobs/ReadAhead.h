#pragma once

#include "export/BlockRender.h"

#include <condition_variable>
#include <mutex>
#include <thread>

/** Reads a source's next block on a thread of its own while the caller
    works on the one it has: the block after the one just asked for, or the
    one before when the caller reads backwards. Fetching and decoding then
    overlap with rendering and writing, on a second core.
*/
class ReadAhead
{
public:
    ReadAhead (SourceFrames source, int channels);
    ~ReadAhead();

    /** The same frames the source gives, from the block read ahead when it
        is the one asked for.
    */
    bool read (juce::int64 start, int count, juce::AudioBuffer<float>& destination);

private:
    void readNextBlocks();

    SourceFrames source;
    const int channels;
    std::mutex lock;
    std::condition_variable changed;
    juce::int64 aheadStart = -1, lastStart = -1;
    int aheadCount = 0;
    bool asked = false, ready = false, aheadRead = false, quitting = false;
    juce::AudioBuffer<float> ahead;
    std::thread worker;
};

/** Frames read through a ReadAhead of their own. */
SourceFrames readingAhead (SourceFrames source, int channels);
