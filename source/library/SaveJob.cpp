/*
 * Downloads audio into memory and stores it in the library folder, as a WAV when it can be decoded
 * and as the received bytes otherwise. startSaveJob checks the request, runs saveAudio on a
 * background job and posts the resulting path back to the message thread for the editor. An empty
 * path stands for failure throughout, and an empty id for a rejected request.
 */
#include "library/SaveJob.h"
#include "editor/Bridge.h"
#include "editor/KeloEditor.h"
#include "export/AudioFileWriting.h"
#include "export/Download.h"
#include "export/Render.h"
#include "library/AcceptedAddress.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "plugin/RunningJobs.h"

SaveRequest readSaveRequest (const juce::String& id, const juce::String& url,
                             const juce::String& filename, const juce::StringPairArray& metadata)
{
    if (id.isEmpty() || ! isAcceptedAddress (url))
        return {};

    return { {}, id, url, makeVisibleName (filename, id), metadata };
}

juce::String extensionForUndecodedBody (const juce::String& url)
{
    // A ".wav" anywhere in the address counts, also in a query such as "?file=a.wav"; the body is
    // not looked at.
    return url.containsIgnoreCase (".wav") ? ".wav" : ".mp3";
}

juce::String saveAudio (const SaveRequest& request)
{
    getLibraryFolder().createDirectory();

    const auto body = downloadToMemory (request.url);

    // Stopping here leaves nothing to clean up, as no file name has been claimed yet.
    if (body.isEmpty() || RunningJobs::shouldStop())
        return {};

    {
        juce::AudioFormatManager formats;
        registerReadableFormats (formats);

        if (auto reader = readerForBytes (formats, body))
        {
            // The name is claimed before writing, so each failing path below has to delete the
            // target again.
            const auto target = getUniqueLibraryFile (request.name, ".wav");

            if (target != juce::File())
            {
                const auto outcome = writeWavFromReader (target, *reader, request.metadata);

                if (outcome == WriteOutcome::written)
                    return target.getFullPathName();

                // Never leave an empty or cut-off file behind under the claimed name.
                target.deleteFile();

                // A write that failed part way ends the job; another failure goes on to keep the
                // received bytes under a newly claimed name.
                if (outcome == WriteOutcome::failedPartWay)
                    return {};
            }
        }
    }

    // Not audio we can read (or the WAV could not be written): keep the bytes as they came.
    const auto target = getUniqueLibraryFile (request.name, extensionForUndecodedBody (request.url));

    if (target == juce::File())
        return {};

    // The bytes go to a scratch file first, so the target does not show a half-written body.
    if (replaceFileAtomically (target, [&body] (const juce::File& scratch) { return writeBytes (scratch, body); }))
        return target.getFullPathName();

    target.deleteFile();
    return {};
}

void startSaveJob (KeloEditor& editor, const juce::String& id, const juce::String& url,
                   const juce::String& filename, const juce::StringPairArray& metadata)
{
    auto request = readSaveRequest (id, url, filename, metadata);

    // A rejected request ends here without a report, unlike one whose job could not be launched.
    if (request.id.isEmpty())
        return;

    request.editor = &editor;

    const auto launched = RunningJobs::launch ([request]
    {
        const auto path = saveAudio (request);

        // The job runs off the message thread, so the report to the editor is queued there instead
        // of being made from the job.
        juce::MessageManager::callAsync ([editor = request.editor, id = request.id, path]
        {
            reportSaveResult (editor, id, path);
        });
    });

    // No thread to run it: the request is still answered, once.
    if (! launched)
        reportSaveResult (request.editor, request.id, {});
}
