#include "export/ExportJob.h"
#include "export/Render.h"
#include "export/TakeOrder.h"
#include "export/WriteExport.h"
#include "editor/Bridge.h"
#include "editor/KeloEditor.h"
#include "library/LibraryFolder.h"
#include "plugin/MemoryBudget.h"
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
    juce::String renderAndWrite (const ExportJob& job)
    {
        juce::AudioFormatManager formats;
        registerReadableFormats (formats);

        auto audio = acquireSource (job, formats);

        if (audio.loaded && audio.samples.getNumSamples() > 0 && ! RunningJobs::shouldStop()
             && applyEdits (audio, job))
            return writeExport (job, audio);

        return {};
    }
}

void runExport (ExportJob job)
{
    removeAbandonedScratchFiles();
    juce::String path;

    // No memory for a buffer (or any other fault a step throws) is a failed
    // export, never a process taken down.
    try
    {
        path = jobMemory().runJob ([&job] { return renderAndWrite (job); });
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
