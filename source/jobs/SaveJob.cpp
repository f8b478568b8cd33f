#include "jobs/SaveJob.h"
#include "formats/AudioFileWriting.h"
#include "formats/AudioReaders.h"
#include "network/AcceptedAddress.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "network/SourceStream.h"
#include "jobs/RunningJobs.h"

SaveRequest readSaveRequest (const juce::String& id, const juce::String& url,
                             const juce::String& filename, const juce::StringPairArray& metadata)
{
    if (id.isEmpty() || ! isAcceptedAddress (url))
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
        return file != juce::File() ? file.getFullPathName() : juce::String();
    }
}

juce::String saveAudio (const SaveRequest& request)
{
    getLibraryFolder().createDirectory();
    removeAbandonedScratchFiles();

    const auto& stop = RunningJobs::stopFlag();
    auto& progress = RunningJobs::progress();
    SourceStream::Options options;
    options.stop = &stop;
    options.progress = &progress;
    SourceStream body (request.url, getLibraryFolder().getChildFile (request.name), options);

    if (! body.open() || RunningJobs::shouldStop())
        return {};

    {
        juce::AudioFormatManager formats;
        registerReadableFormats (formats);

        // The reader borrows the stream: undecodable, its bytes are kept as they came.
        if (auto reader = readerForStream (formats, std::make_unique<juce::SubregionStream> (&body, 0, -1, false)))
        {
            if (! libraryHasRoomFor (reader->lengthInSamples * reader->numChannels * 3))
                return {};

            progress.enter (JobProgress::Stage::write, reader->lengthInSamples);
            auto outcome = WriteOutcome::notStarted;
            const auto path = pathOf (writeNewLibraryFile (request.name, ".wav", [&] (const juce::File& scratch)
            {
                outcome = writeWavFromReader (scratch, *reader, request.metadata, stop, progress);
                return outcome == WriteOutcome::written && ! body.failed();
            }));

            if (path.isNotEmpty() || outcome == WriteOutcome::failedPartWay || body.failed())
                return path;
        }
    }

    if (! libraryHasRoomFor (body.getTotalLength()))
        return {};

    // Not audio we can read (or the WAV could not be written): keep the bytes as they came.
    progress.done[(int) JobProgress::Stage::write] = 0;
    progress.enter (JobProgress::Stage::write, body.getTotalLength());
    return pathOf (writeNewLibraryFile (request.name, extensionForUndecodedBody (request.url),
                                        [&body, &stop, &progress] (const juce::File& scratch)
                                        {
                                            return copyStream (body, scratch, stop, progress) && ! body.failed();
                                        }));
}

void startSaveJob (SaveRequest request, Reply reply, std::shared_ptr<JobControl> control)
{
    RunningJobs::start ([request] { return saveAudio (request); }, std::move (reply), std::move (control));
}
