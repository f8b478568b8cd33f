#pragma once

#include <juce_core/juce_core.h>
#include <map>

/** One frame of a FLAC stream of fixed block size, as an encoder wrote it,
    written to destination with its frame number changed to frameNumber: the
    header's coded number, its CRC-8 and the frame's CRC-16 are rewritten,
    the encoded audio is kept as it is. This is what joins pieces encoded by
    separate encoders into one stream. False (and nothing written) when the
    bytes are not one frame of a fixed block size stream with an intact header.
*/
bool writeRenumberedFlacFrame (const juce::uint8* frame, size_t size, juce::uint64 frameNumber,
                               juce::OutputStream& destination);

/** Where a stream's frames were found, as a reader decodes them: each run
    of frames decoded one after another, from the sample and byte offset its
    first frame ends at to those its last frame ends at. In a stream whose
    frames are numbered in the order they lie, a frame that ends at a given
    sample ends at one offset, and later samples lie at later offsets. A
    frame that ends at a sample already seen elsewhere, or lies before a
    frame of an earlier sample (numbers that repeat, or go back), tells
    another place for its audio than the stream did: it is refused. A seek
    that lands where no frame was seen yet can only be judged against the
    frames around it.
*/
class FlacFramePlaces
{
public:
    /** Notes a frame ending at endSample and at byte endOffset, directly
        after the last frame noted when follows is true. False, and nothing
        noted, when it contradicts a frame noted before.
    */
    bool note (juce::int64 endSample, juce::int64 endOffset, bool follows);

    /** At most this many runs are kept (a few MiB); later seeks are judged, not kept. */
    static constexpr size_t maximumRuns = 1 << 16;

private:
    struct Run
    {
        juce::int64 firstOffset = 0, lastSample = 0, lastOffset = 0;
    };

    using Runs = std::map<juce::int64, Run>;    // by the sample the run's first frame ends at

    static bool agrees (const Runs::value_type& run, juce::int64 endSample, juce::int64 endOffset);

    Runs runs;
    Runs::iterator current = runs.end();        // the run the last frame noted belongs to
};
