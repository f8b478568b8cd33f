#include "export/AudioFileWriting.h"
#include "export/BlockRender.h"
#include "export/ExportJob.h"
#include "export/AudioReaders.h"
#include "jobs/OpenSource.h"
#include "jobs/ReadAhead.h"
#include "export/TakeOrder.h"
#include "export/WriteExport.h"
#include "editor/Bridge.h"
#include "editor/KeloEditor.h"
#include "library/LibraryFolder.h"
#include "plugin/RunningJobs.h"

void startExport (KeloEditor& editor, const juce::var& payload)
{
    auto job = readExportRequest (payload);

    if (job.id.isEmpty())
        return;

    job.editor = &editor;
    job.requestNumber = TakeOrder::nextRequestNumber();

    // No thread to run it: the request is still answered, once.
    if (! RunningJobs::launch ([job] { runExport (job); }))
        reportExportResult (job.editor, job.id, {}, job.take);
}

namespace
{
    bool renderInto (juce::AudioFormatWriter& writer, BlockRenderer& renderer)
    {
        juce::AudioBuffer<float> block;

        for (;;)
        {
            const auto count = renderer.renderNext (block);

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

    if (! libraryHasRoomFor (plan.outputLength * plan.outputChannels() * (job.bitDepth / 8)))
        return {};

    BlockRenderer renderer (plan, readingAhead (source.frames, source.channels));
    return writeExport (job, source.sampleRate, plan.outputChannels(),
                        [&renderer] (juce::AudioFormatWriter& writer) { return renderInto (writer, renderer); });
}

void runExport (ExportJob job)
{
    removeAbandonedScratchFiles();
    juce::String path;

    // No memory for a buffer (or any other fault a step throws) is a failed
    // export, never a process taken down.
    try
    {
        path = renderAndWriteExport (job);
    }
    catch (const std::exception&)
    {
        path = {};
    }

    // The file is closed; now the answer, on the message thread.
    RunningJobs::answer ([editor = job.editor, id = job.id, path, take = job.take]
    {
        reportExportResult (editor, id, path, take);
    });
}
