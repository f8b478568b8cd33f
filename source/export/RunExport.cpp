#include "export/ExportJob.h"
#include "export/Render.h"
#include "export/WriteExport.h"
#include "editor/Bridge.h"
#include "editor/KeloEditor.h"
#include "plugin/RunningJobs.h"

void startExport (KeloEditor& editor, const juce::var& payload)
{
    auto job = readExportRequest (payload);

    if (job.id.isEmpty())
        return;

    job.editor = &editor;

    // Taken here, on the message thread, so the plug-in cannot go away
    // between the thread's start and the job's first step.
    auto ticket = std::make_shared<RunningJobs::Ticket>();

    juce::Thread::launch ([job = std::move (job), ticket]
    {
        runExport (std::move (job));
    });
}

void runExport (ExportJob job)
{
    juce::String path;

    {
        juce::AudioFormatManager formats;
        registerReadableFormats (formats);

        auto audio = acquireSource (job, formats);

        if (audio.loaded && audio.samples.getNumSamples() > 0 && ! RunningJobs::shouldStop()
             && applyEdits (audio, job))
            path = writeExport (job, audio);
    }

    // The file is closed; now the answer, on the message thread.
    juce::MessageManager::callAsync ([editor = job.editor, id = job.id, path, take = job.take]
    {
        reportExportResult (editor, id, path, take);
    });
}
