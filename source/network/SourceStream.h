#pragma once

#include <juce_core/juce_core.h>
#include "network/Download.h"
#include "library/LibraryFolder.h"

#include <map>

/** A source at an address, read where it lies: bounded byte ranges fetched
    as the reader asks for them (Range requests), a few blocks kept, the next
    ones asked for together while reading goes on, forward or backward. A
    server that answers the first request whole (200, no ranges) or without
    telling the length is read once from the start into a scratch file beside
    the given target, removed with the stream, and read from there. Redirect, status, time-out,
    stall and address rules are HttpFetcher's, for every request.

    Every range is one file's: later requests are asked under If-Range with
    the first answer's validator, and an answer that is no 206, or carries
    another validator (any it carries, ETag or Last-Modified) or total
    length, fails the stream. A 206 shorter than asked is kept and the rest
    asked for again. A server that tells no validator cannot say whether a
    later range is of the same file: such a source, unless the first answer
    held all of it, is read whole with one request into the scratch file, as
    a server without ranges is. A stream that failed reads as exhausted, so
    that no reader waits on it for bytes.
*/
class SourceStream  : public juce::InputStream
{
public:
    struct Options
    {
        int blockBytes = 256 * 1024;
        int cachedBlocks = 16;
        int blocksPerRequest = 4;       // the most asked for at once, reading on
        SlowTransferRule slowTransfers;
        const StopFlag* stop = &neverStop();
        JobProgress* progress = &uncountedProgress();   // counts the bytes fetched, and the source's size
    };

    SourceStream (const juce::String& address, const juce::File& scratchBeside, Options options);
    SourceStream (const juce::String& address, const juce::File& scratchBeside)  : SourceStream (address, scratchBeside, Options {}) {}
    ~SourceStream() override;

    /** Makes the first request. False when the source cannot be read at all:
        an address on the way not accepted or not reachable, an error status,
        an empty body, a transfer cut off.
    */
    bool open();

    /** True once a request after the first failed: what was read since is
        not the source (the reader saw silence or an end).
    */
    bool failed() const noexcept  { return readFailed; }

    /** Why open() or a later request failed: the first reason found. */
    JobFailure whyFailed() const noexcept  { return failure; }

    /** Body bytes received from the network so far. */
    juce::int64 bytesFetched() const noexcept  { return fetcher.bytesReceived(); }

    /** True when the source is read by ranges, false when it was copied whole. */
    bool readsRanges() const noexcept  { return wholeCopy == nullptr; }

    juce::int64 getTotalLength() override  { return totalLength; }
    bool isExhausted() override            { return readFailed || position >= totalLength; }
    juce::int64 getPosition() override     { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destination, int maximumBytes) override;

private:
    struct Block
    {
        juce::MemoryBlock bytes;
        juce::uint64 lastUse = 0;
    };

    const Block* blockAt (juce::int64 index);
    bool fetchBlocks (juce::int64 wanted);
    bool fetchRange (juce::int64 firstByte, std::vector<juce::MemoryBlock>& blocks, size_t arrived);
    bool copyWholeBody();
    bool failWith (JobFailure why);

    HttpFetcher fetcher;
    juce::File scratchTarget;
    Options options;
    juce::int64 totalLength = 0, position = 0;
    FetchAnswer firstAnswer;    // its validators are asked under and checked on every later answer
    bool readFailed = false;
    JobFailure failure;

    std::map<juce::int64, Block> cache;
    std::vector<juce::MemoryBlock> spareBlocks;
    juce::uint64 uses = 0;
    juce::int64 nextForwardIndex = -1, nextBackwardIndex = -2;
    int run = 1;

    ScratchFile scratch;
    std::unique_ptr<juce::InputStream> wholeCopy;

    JUCE_DECLARE_NON_COPYABLE (SourceStream)
};
