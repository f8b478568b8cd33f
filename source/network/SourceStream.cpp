#include "network/SourceStream.h"

namespace
{
    constexpr juce::int64 spillCheckBytes = 16 << 20;

    // A body without end fills a scratch copy only while the disk keeps its margin.
    bool writeKeepingMargin (juce::FileOutputStream& copy, const char* data, size_t size)
    {
        const auto before = copy.getPosition();

        if ((before + (juce::int64) size) / spillCheckBytes != before / spillCheckBytes && ! libraryHasRoomFor (spillCheckBytes))
            return false;

        return copy.write (data, size);
    }
}

SourceStream::SourceStream (const juce::String& address, const juce::File& scratchBeside, Options streamOptions)
    : fetcher (address, *streamOptions.stop, streamOptions.slowTransfers), scratchTarget (scratchBeside), options (streamOptions)
{
    options.blockBytes = juce::jmax (4096, options.blockBytes);
    options.cachedBlocks = juce::jmax (options.blocksPerRequest, options.cachedBlocks);
    fetcher.countBytesInto (*options.progress);
}

SourceStream::~SourceStream()
{
    wholeCopy.reset();

    if (scratch.exists())
        scratch.file().deleteFile();
}

bool SourceStream::open()
{
    juce::MemoryBlock start;
    std::unique_ptr<juce::FileOutputStream> spill;

    // The first block stays in memory; a server that sends the whole body
    // instead spills it into the scratch file as it arrives.
    const auto answer = fetcher.fetch (0, options.blockBytes - 1, [&] (const char* data, size_t size)
    {
        if (spill == nullptr && start.getSize() + size <= (size_t) options.blockBytes)
        {
            start.append (data, size);
            return true;
        }

        if (spill == nullptr)
        {
            scratchTarget.getParentDirectory().createDirectory();
            scratch = claimScratchFileBeside (scratchTarget);
            spill = scratch.exists() ? std::make_unique<juce::FileOutputStream> (scratch.file()) : nullptr;

            if (spill == nullptr || spill->failedToOpen() || ! spill->write (start.getData(), start.getSize()))
                return false;

            start.reset();
        }

        return writeKeepingMargin (*spill, data, size);
    });

    // The only bytes the first request refuses are those its scratch copy could not take.
    if (! answer.complete)
        return failWith (firstKnown (answer.failure, { reasonForWriteFailure (spill != nullptr ? spill->getStatus() : juce::Result::fail ({})), 0 }));

    const auto& range = answer.range;

    if (answer.status == 206 && spill == nullptr && range.first == 0 && range.total > 0
        && (juce::int64) start.getSize() == range.last + 1)
    {
        // Without a validator the next range may be another file's: the
        // rest is not asked for by ranges, the whole is fetched once (and
        // counted once in the job's progress, against its own length).
        if (rangeValidator (answer).isEmpty() && range.last + 1 < range.total)
        {
            // A copy the library's disk cannot hold is not begun.
            if (! libraryHasRoomFor (range.total))
                return false;

            options.progress->add (JobProgress::Stage::download, -(juce::int64) start.getSize());
            options.progress->forgetSourceSize (range.total);
            return copyWholeBody();
        }

        totalLength = range.total;
        firstAnswer = answer;

        // A first block shorter than asked is completed by asking again.
        std::vector<juce::MemoryBlock> first (1);
        const auto arrived = start.getSize();
        first[0] = std::move (start);
        first[0].setSize ((size_t) juce::jmin ((juce::int64) options.blockBytes, totalLength));

        if (! fetchRange (0, first, arrived))
            return false;

        cache[0] = { std::move (first[0]), ++uses };
        nextForwardIndex = 1;
        nextBackwardIndex = -2;
        return true;
    }

    // A 206 of the whole body, spilled as it came, is the whole copy already;
    // any other is fetched again, whole, into the same scratch file.
    const auto spilledWholeBody = spill != nullptr && range.first == 0 && range.total > 0 && range.last + 1 == range.total
                               && spill->getPosition() == range.total;

    if (answer.status == 206 && ! spilledWholeBody)
    {
        spill.reset();
        return copyWholeBody();
    }

    if (spill != nullptr)
    {
        spill->flush();
        const auto status = spill->getStatus();
        spill.reset();

        if (! status.wasOk())
            return failWith ({ reasonForWriteFailure (status), 0 });

        wholeCopy = std::make_unique<juce::FileInputStream> (scratch.file());
    }
    else
    {
        wholeCopy = std::make_unique<juce::MemoryInputStream> (std::move (start));
    }

    totalLength = wholeCopy->getTotalLength();
    return totalLength > 0 || failWith ({ FailureReason::notAudio, 0 });
}

bool SourceStream::failWith (JobFailure why)
{
    failure = firstKnown (failure, why);
    return false;
}

// A server that speaks of ranges but not of its length, or without a
// validator, is read once, whole.
bool SourceStream::copyWholeBody()
{
    if (! scratch.exists())
    {
        scratchTarget.getParentDirectory().createDirectory();
        scratch = claimScratchFileBeside (scratchTarget);
    }

    if (! scratch.exists())
        return failWith ({ FailureReason::writeFailed, 0 });

    juce::FileOutputStream copy (scratch.file());

    if (copy.failedToOpen() || ! copy.setPosition (0) || copy.truncate().failed())
        return failWith ({ FailureReason::writeFailed, 0 });

    const auto answer = fetcher.fetch (0, -1, [&copy] (const char* data, size_t size) { return writeKeepingMargin (copy, data, size); });
    copy.flush();

    if (! answer.complete || ! copy.getStatus().wasOk())
        return failWith (firstKnown (answer.failure, { reasonForWriteFailure (copy.getStatus()), 0 }));

    if (answer.status != 200)
        return failWith ({ FailureReason::sourceChanged, 0 });

    wholeCopy = std::make_unique<juce::FileInputStream> (scratch.file());
    totalLength = wholeCopy->getTotalLength();
    return totalLength > 0 || failWith ({ FailureReason::notAudio, 0 });
}

bool SourceStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit ((juce::int64) 0, totalLength, newPosition);
    return true;
}

int SourceStream::read (void* destination, int maximumBytes)
{
    if (wholeCopy != nullptr)
    {
        wholeCopy->setPosition (position);
        const auto got = juce::jmax (0, wholeCopy->read (destination, maximumBytes));
        position += got;
        return got;
    }

    auto done = 0;

    while (done < maximumBytes && position < totalLength)
    {
        const auto index = position / options.blockBytes;
        const auto* block = blockAt (index);
        const auto offset = position - index * options.blockBytes;

        if (block == nullptr || offset >= (juce::int64) block->bytes.getSize())
        {
            readFailed = true;
            break;
        }

        const auto count = (int) juce::jmin ((juce::int64) (maximumBytes - done), (juce::int64) block->bytes.getSize() - offset);
        std::memcpy (static_cast<char*> (destination) + done, static_cast<const char*> (block->bytes.getData()) + offset, (size_t) count);
        done += count;
        position += count;
    }

    return done;
}

const SourceStream::Block* SourceStream::blockAt (juce::int64 index)
{
    auto found = cache.find (index);

    if (found == cache.end())
    {
        if (readFailed || ! fetchBlocks (index))
            return nullptr;

        found = cache.find (index);
    }

    found->second.lastUse = ++uses;
    return &found->second;
}

// Reading on, forward or backward, asks for more blocks at once, up to a
// bound, so that a long read needs few requests and fetches little past
// what it reads.
bool SourceStream::fetchBlocks (juce::int64 wanted)
{
    const auto blocksInSource = (totalLength + options.blockBytes - 1) / options.blockBytes;
    const auto forward = wanted == nextForwardIndex;
    const auto backward = wanted == nextBackwardIndex;
    run = forward || backward ? juce::jmin (run * 2, options.blocksPerRequest) : 1;

    auto firstIndex = wanted;
    auto count = (juce::int64) 1;

    if (backward)
    {
        while (count < run && firstIndex > 0 && cache.count (firstIndex - 1) == 0)
        {
            --firstIndex;
            ++count;
        }
    }
    else
    {
        while (count < run && firstIndex + count < blocksInSource && cache.count (firstIndex + count) == 0)
            ++count;
    }

    const auto firstByte = firstIndex * options.blockBytes;
    const auto lastByte = juce::jmin (totalLength, (firstIndex + count) * options.blockBytes) - 1;

    // The bytes land in their blocks as they arrive; blocks that left the
    // cache lend their memory, so reading on costs no fresh pages.
    std::vector<juce::MemoryBlock> blocks ((size_t) count);
    for (juce::int64 i = 0; i < count; ++i)
    {
        auto& block = blocks[(size_t) i];

        if (! spareBlocks.empty())
        {
            block = std::move (spareBlocks.back());
            spareBlocks.pop_back();
        }

        block.setSize ((size_t) juce::jmin ((juce::int64) options.blockBytes, lastByte + 1 - (firstIndex + i) * options.blockBytes));
    }

    if (! fetchRange (firstByte, blocks, 0))
        return false;

    for (juce::int64 i = 0; i < count; ++i)
        cache[firstIndex + i] = { std::move (blocks[(size_t) i]), ++uses };

    while ((int) cache.size() > options.cachedBlocks)
    {
        const auto oldest = std::min_element (cache.begin(), cache.end(),
                                              [] (const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        spareBlocks.push_back (std::move (oldest->second.bytes));
        cache.erase (oldest);
    }

    nextForwardIndex = firstIndex + count;
    nextBackwardIndex = firstIndex - 1;
    return true;
}

// Fills blocks, which follow each other from firstByte, from arrived on. The
// bytes land in their blocks as they come; a 206 shorter than asked is kept
// and the rest asked for again, until the blocks are whole or an answer is
// not a part of the same file.
bool SourceStream::fetchRange (juce::int64 firstByte, std::vector<juce::MemoryBlock>& blocks, size_t arrived)
{
    size_t expected = 0;
    for (const auto& block : blocks)
        expected += block.getSize();

    const auto lastByte = firstByte + (juce::int64) expected - 1;

    while (arrived < expected)
    {
        const auto asked = firstByte + (juce::int64) arrived;
        size_t got = 0;
        const auto answer = fetcher.fetch (asked, lastByte, [&] (const char* data, size_t size)
        {
            if (arrived + got + size > expected)
                return false;

            while (size > 0)
            {
                const auto index = (arrived + got) / (size_t) options.blockBytes;
                const auto offset = (arrived + got) % (size_t) options.blockBytes;
                const auto part = juce::jmin (size, blocks[index].getSize() - offset);
                std::memcpy (static_cast<char*> (blocks[index].getData()) + offset, data, part);
                data += part;
                size -= part;
                got += part;
            }

            return true;
        }, rangeValidator (firstAnswer));

        const auto& range = answer.range;

        // A part that is not of the file the first answer began (more bytes than asked among them).
        if (! answer.complete || answer.status != 206 || range.first != asked || range.last > lastByte
            || range.total != totalLength || ! isSameFile (firstAnswer, answer) || (juce::int64) got != range.last - range.first + 1)
            return failWith (firstKnown (answer.complete ? JobFailure {} : answer.failure, { FailureReason::sourceChanged, 0 }));

        arrived += got;
    }

    return true;
}
