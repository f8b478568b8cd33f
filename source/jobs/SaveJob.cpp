/*
 * Checks a save request, then downloads its address and stores the result in the library. The body
 * is first offered to the audio readers and, when one accepts it, written as a WAV; otherwise, or
 * when that attempt ends without a file for some milder reason, its bytes are copied unchanged.
 * Both attempts read the same SourceStream, share the job's stop flag and progress, and turn their
 * outcome into a reply through resultOf.
 */
#include "jobs/SaveJob.h"
#include "formats/AudioFileWriting.h"
#include "formats/AudioReaders.h"
#include "network/AcceptedAddress.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "network/SourceStream.h"
#include "jobs/RunningJobs.h"

FailureReason saveRefusalReason (const juce::String& id, const juce::String& url)
{
    if (id.isEmpty())
        return FailureReason::emptyId;

    return isAcceptedAddress (url) ? FailureReason::none : FailureReason::addressRefused;
}

SaveRequest readSaveRequest (const juce::String& id, const juce::String& url,
                             const juce::String& filename, const juce::StringPairArray& metadata)
{
    // The same test gives the refusal its reason, so the two cannot disagree; a caller tells a
    // refused request by its empty id.
    if (saveRefusalReason (id, url) != FailureReason::none)
        return {};

    return { id, url, makeVisibleName (filename, id), metadata };
}

juce::String extensionForUndecodedBody (const juce::String& url)
{
    return url.containsIgnoreCase (".wav") ? ".wav" : ".mp3";
}

namespace
{
    juce::String pathOf (const juce::File& file)
    {
        // A default File stands for nothing written, which resultOf expects as empty text.
        return file != juce::File() ? file.getFullPathName() : juce::String();
    }

    // A failed body is the source's fault; a write that failed on its own, the disk's.
    JobResult resultOf (const juce::String& path, WriteOutcome outcome, const SourceStream& body)
    {
        if (path.isNotEmpty())
            return JobResult::written (path);

        // Looked at before the write's outcome, because a broken download can also show up as a
        // failed write.
        if (body.failed())
            return JobResult::failed (firstKnown (body.whyFailed(), { FailureReason::interrupted, 0 }));

        // An outcome of written with no path means the scratch file was filled but no library file
        // came of it, so it counts as a failed write.
        return JobResult::failed (outcome == WriteOutcome::written ? FailureReason::writeFailed : reasonForOutcome (outcome));
    }
}

JobResult saveAudio (const SaveRequest& request)
{
    getLibraryFolder().createDirectory();
    removeAbandonedScratchFiles();

    // Fetched on the job's own thread, because RunningJobs finds them through a thread-local; from
    // another thread they would not be this job's.
    const auto& stop = RunningJobs::stopFlag();
    auto& progress = RunningJobs::progress();
    SourceStream::Options options;
    options.stop = &stop;
    options.progress = &progress;
    SourceStream body (request.url, getLibraryFolder().getChildFile (request.name), options);

    if (! body.open() || RunningJobs::shouldStop())
        return JobResult::failed (body.whyFailed());

    {
        juce::AudioFormatManager formats;
        registerReadableFormats (formats);

        // The reader borrows the stream: undecodable, its bytes are kept as they came.
        if (auto reader = readerForStream (formats, std::make_unique<juce::SubregionStream> (&body, 0, -1, false)))
        {
            if (! libraryHasRoomFor (reader->lengthInSamples * reader->numChannels * 3))
                return JobResult::failed (FailureReason::tooLarge);

            progress.enter (JobProgress::Stage::write, reader->lengthInSamples);
            auto outcome = WriteOutcome::notStarted;
            const auto path = pathOf (writeNewLibraryFile (request.name, ".wav", [&] (const juce::File& scratch)
            {
                outcome = writeWavFromReader (scratch, *reader, request.metadata, stop, progress);
                // The body is asked as well: a download that breaks off can look to the writer
                // like an ordinary end, and a shortened file must not be reported as complete.
                return outcome == WriteOutcome::written && ! body.failed();
            }));

            // These cases are final: a file exists, the write broke part way or ran out of room,
            // or the download failed. Any other outcome, such as notStarted, falls through to the
            // plain copy, which needs the body still usable.
            if (path.isNotEmpty() || outcome == WriteOutcome::failedPartWay || outcome == WriteOutcome::failedForRoom || body.failed())
                return resultOf (path, outcome, body);
        }
    }

    if (! libraryHasRoomFor (body.getTotalLength()))
        return JobResult::failed (FailureReason::tooLarge);

    // Not audio we can read (or the WAV could not be written): keep the bytes as they came.
    progress.done[(int) JobProgress::Stage::write] = 0;
    // The total is now the body's length, where the WAV attempt counted towards samples; the count
    // is zeroed first so that the two do not add up.
    progress.enter (JobProgress::Stage::write, body.getTotalLength());
    auto outcome = WriteOutcome::notStarted;
    const auto path = pathOf (writeNewLibraryFile (request.name, extensionForUndecodedBody (request.url),
                                                   [&body, &stop, &progress, &outcome] (const juce::File& scratch)
                                                   {
                                                       outcome = copyStream (body, scratch, stop, progress);
                                                       return outcome == WriteOutcome::written && ! body.failed();
                                                   }));
    return resultOf (path, outcome, body);
}

void startSaveJob (SaveRequest request, Reply reply, std::shared_ptr<JobControl> control)
{
    // The job keeps its own copy of the request, since this call returns before the work is done.
    RunningJobs::start ([request] { return saveAudio (request); }, std::move (reply), std::move (control));
}
