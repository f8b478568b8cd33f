/*
 * Turns a job's description into one source of frames, with the length, channels and rate that a
 * render plan needs. A mix goes to openMix; a library file or an address yields a reader, which
 * openReader either wraps as it is or has decoded into scratch first. Either way the caller gets
 * an OpenedSource to test, holding a reason when nothing could be opened.
 */
#include "jobs/OpenSource.h"
#include "formats/AudioReaders.h"
#include "jobs/DecodedRegion.h"
#include "jobs/RunningJobs.h"
#include "jobs/SourceMix.h"
#include "network/AcceptedAddress.h"
#include "library/LibraryFolder.h"

namespace
{
    OpenedSource openReader (const ExportJob& job, std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed,
                             std::function<JobFailure()> whyFailed = {})
    {
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            return OpenedSource::unusable (FailureReason::notAudio);

        if (! readsFramesWhereTheyLie (*reader))
        {
            auto decoded = decodeRegionIntoScratch (job, std::move (reader), std::move (failed));
            // Asked only after decoding, since a download can fail while its frames are being
            // read; its reason is offered ahead of the decoder's.
            const auto readFailure = whyFailed != nullptr ? whyFailed() : JobFailure {};
            decoded.failure = firstKnown (readFailure, decoded.failure);
            return decoded;
        }

        // Copied out first, as the reader is given away below.
        const auto length = reader->lengthInSamples;
        const auto channels = (int) reader->numChannels;
        const auto sampleRate = reader->sampleRate;
        return { length, channels, sampleRate, framesOfReader (std::move (reader), std::move (failed)), {}, std::move (whyFailed) };
    }
}

FailureReason sourceMissingReason (const juce::String& path, const juce::String& url)
{
    if (path.isNotEmpty())
        return FailureReason::outsideLibrary;

    return url.isNotEmpty() ? FailureReason::addressRefused : FailureReason::noSource;
}

OpenedSource openExportSource (const ExportJob& job, juce::AudioFormatManager& formats)
{
    auto& progress = RunningJobs::progress();

    if (! job.mix.isEmpty())
    {
        progress.leaveSourceSizeUnknown();   // the sizes of several sources are no one download's
        return openMix (job, formats);
    }

    // Nothing to download: decoding a region of a local file is rendering already.
    if (const auto file = fileFromPagePath (job.path); job.path.isNotEmpty() && isInsideLibrary (file))
    {
        // The output length is not known yet; renderAndWriteExport enters this stage again once it
        // has a plan.
        progress.enter (JobProgress::Stage::render, -1);
        return openReader (job, readerForFile (formats, file), {});
    }

    // A refused path does not end the search: with an accepted address beside it, the address is
    // opened.
    if (isAcceptedAddress (job.url))
    {
        auto opened = openAddressReader (job.url, formats);

        if (opened.reader == nullptr)
            return OpenedSource::unusable (opened.failure);

        return openReader (job, std::move (opened.reader), std::move (opened.failed), std::move (opened.whyFailed));
    }

    return OpenedSource::unusable (sourceMissingReason (job.path, job.url));
}
