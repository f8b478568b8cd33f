/*
 * startExport numbers the request and starts a job that clears abandoned scratch files and calls
 * renderAndWriteExport. There the writer's callback pulls blocks from the BlockRenderer, which
 * gets its frames through ReadAhead, so the audio is never held whole.
 */
#include "jobs/RunExport.h"
#include "export/AudioReaders.h"
#include "export/BlockRender.h"
#include "export/TakeOrder.h"
#include "export/WriteExport.h"
#include "jobs/OpenSource.h"
#include "jobs/ReadAhead.h"
#include "jobs/RunningJobs.h"
#include "library/LibraryFolder.h"

namespace
{
    bool renderInto (juce::AudioFormatWriter& writer, BlockRenderer& renderer)
    {
        juce::AudioBuffer<float> block;

        for (;;)
        {
            const auto count = renderer.renderNext (block);

            // Zero is the normal end; a negative count makes the write fail, so a broken render is
            // not kept as a finished file.
            if (count <= 0)
                return count == 0;

            if (RunningJobs::shouldStop() || ! writer.writeFromFloatArrays (block.getArrayOfReadPointers(), block.getNumChannels(), count))
                return false;
        }
    }
}

juce::String renderAndWriteExport (const ExportJob& job)
{
    juce::AudioFormatManager formats;
    registerReadableFormats (formats);

    const auto source = openExportSource (job, formats);

    if (! source.isUsable() || RunningJobs::shouldStop())
        return {};

    const auto plan = planRender (job, source.length, source.channels, source.sampleRate);

    // One minute of stereo at 48000 Hz and 24 bits needs 2880000 * 2 * 3 = 17280000 bytes.
    if (! libraryHasRoomFor (plan.outputLength * plan.outputChannels() * (job.bitDepth / 8)))
        return {};

    // Both get the same plan and block size, because ReadAhead serves only requests that match its
    // predicted start and count exactly.
    BlockRenderer renderer (plan, readingAhead (source.frames, source.channels, plan, BlockRenderer::blockFrames));
    return writeExport (job, source.sampleRate, plan.outputChannels(),
                        [&renderer] (juce::AudioFormatWriter& writer) { return renderInto (writer, renderer); });
}

void startExport (ExportJob job, Reply reply)
{
    // Numbered before the thread starts, so the number follows the order of requests and not the
    // order in which threads happen to run.
    job.requestNumber = TakeOrder::nextRequestNumber();

    RunningJobs::start ([job]
    {
        removeAbandonedScratchFiles();
        return renderAndWriteExport (job);
    }, std::move (reply));
}
