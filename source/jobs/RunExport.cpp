/*
 * Carries one export from start to finish: the source is opened, a plan is made from its length
 * and format, and blocks then flow from the read-ahead thread through the renderer into the
 * writer. The loop in renderInto does the pulling, inside the callback given to writeExport. A
 * negative count from the renderer means the source failed and zero means the end, which decides
 * whose reason the job reports.
 */
#include "jobs/RunExport.h"
#include "formats/AudioReaders.h"
#include "export/BlockRender.h"
#include "export/TakeOrder.h"
#include "export/WriteExport.h"
#include "jobs/OpenSource.h"
#include "jobs/ReadAhead.h"
#include "jobs/RunningJobs.h"
#include "library/LibraryFolder.h"

namespace
{
    bool renderInto (juce::AudioFormatWriter& writer, BlockRenderer& renderer, JobProgress& progress, bool& sourceFailed)
    {
        juce::AudioBuffer<float> block;

        for (;;)
        {
            const auto count = renderer.renderNext (block);

            if (count < 0)
            {
                sourceFailed = true;
                return false;
            }

            if (count == 0)
            {
                // What is left is the writer's: the last pieces, the headers, the move into place.
                const auto frames = progress.done[(int) JobProgress::Stage::render].load();
                // Each rendered frame has already been handed to the writer, so the write stage
                // begins with all of them counted.
                progress.add (JobProgress::Stage::write, frames);
                progress.enter (JobProgress::Stage::write, frames);
                return true;
            }

            // sourceFailed stays false here, so a stop or a refused write is reported with
            // writeExport's own result.
            if (RunningJobs::shouldStop() || ! writer.writeFromFloatArrays (block.getArrayOfReadPointers(), block.getNumChannels(), count))
                return false;

            progress.add (JobProgress::Stage::render, count);
        }
    }
}

JobResult renderAndWriteExport (const ExportJob& job)
{
    juce::AudioFormatManager formats;
    registerReadableFormats (formats);

    auto& progress = RunningJobs::progress();
    const auto source = openExportSource (job, formats);

    // A stop can arrive with a usable source, whose failure may then name nothing;
    // RunningJobs::start fills in cancelled.
    if (! source.isUsable() || RunningJobs::shouldStop())
        return JobResult::failed (source.failure);

    const auto plan = planRender (job, source.length, source.channels, source.sampleRate);
    progress.enter (JobProgress::Stage::render, plan.outputLength);

    // Checked before anything is written: 48000 stereo frames at 24 bits ask for 48000 * 2 * 3 =
    // 288000 bytes.
    if (! libraryHasRoomFor (plan.outputLength * plan.outputChannels() * (job.bitDepth / 8)))
        return JobResult::failed (FailureReason::tooLarge);

    auto sourceFailed = false;
    JobResult result;
    {
        BlockRenderer renderer (plan, readingAhead (source.frames, source.channels, plan, BlockRenderer::blockFrames));
        result = writeExport (job, plan.outputRate, plan.outputChannels(), [&] (juce::AudioFormatWriter& writer)
        {
            return renderInto (writer, renderer, progress, sourceFailed);
        });
    }

    // A write that stopped because the source's frames failed fails for the
    // source's reason, read once its read-ahead thread has ended.
    if (result.path.isNotEmpty() || ! sourceFailed)
        return result;

    // A stop can also make the source's read fail, so it is looked at before the source's reason.
    if (RunningJobs::shouldStop())
        return JobResult::failed (FailureReason::cancelled);

    return JobResult::failed (firstKnown (source.readFailure(), { FailureReason::notAudio, 0 }));
}

void startExport (ExportJob job, Reply reply, std::shared_ptr<JobControl> control)
{
    // Taken before the thread starts, so that numbers follow the order of the calls, not of the
    // threads.
    job.requestNumber = TakeOrder::nextRequestNumber();

    RunningJobs::start ([job]
    {
        removeAbandonedScratchFiles();
        return renderAndWriteExport (job);
    }, std::move (reply), std::move (control));
}
