/*
 * Writes one finished render through a single write callback, either to a take under a fixed name
 * or to a new library file. The callback leaves its result in a shared outcome variable, which the
 * code reads afterwards to tell a failed write from a file that was written whole but not put in
 * place.
 */
#include "export/WriteExport.h"
#include "formats/AudioFileWriting.h"
#include "export/TakeOrder.h"
#include "library/LibraryFolder.h"

#include <cstdio>

JobResult writeExport (const ExportJob& job, double sampleRate, int channels,
                       const std::function<bool (juce::AudioFormatWriter&)>& writeSamples)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    auto& format = job.flac ? static_cast<juce::AudioFormat&> (flac) : static_cast<juce::AudioFormat&> (wav);
    auto outcome = WriteOutcome::notStarted;

    // The callers of this lambda see only true or false, so the full outcome is kept outside it.
    // It stays notStarted if the lambda is never run.
    const auto write = [&] (const juce::File& target)
    {
        outcome = writeAudioFileFrom (target, format, sampleRate, channels, job.bitDepth, job.metadata, writeSamples);
        return outcome == WriteOutcome::written;
    };

    if (job.take.isNotEmpty())
    {
        // A take appears whole or not at all, and never grows from an old one.
        // Of takes of one identifier running at once, the one requested last stays.
        const auto take = prepareTakeFile (job.take, job.flac);
        const auto scratch = claimScratchFileBeside (take);

        if (! scratch.exists())
            return JobResult::failed (FailureReason::writeFailed);

        const auto& written = scratch.file();
        // Separates the two ways a whole file can miss its place: still false means the rename was
        // never reached, so a later take stands.
        auto renameTried = false;
        // The && keeps an incomplete file from ever reaching the rename, which on POSIX replaces
        // an older take in one step.
        const auto placed = write (written)
                         && TakeOrder::placeIfLatest (take, job.requestNumber, [&]
                            {
                                renameTried = true;
                                return std::rename (written.getFullPathName().toRawUTF8(), take.getFullPathName().toRawUTF8()) == 0;
                            });

        if (! placed)
            written.deleteFile();

        if (placed)
            return JobResult::written (take.getFullPathName());

        // Written whole and not renamed: a later take stands, or the rename failed.
        if (outcome == WriteOutcome::written)
            return JobResult::failed (renameTried ? FailureReason::writeFailed : FailureReason::superseded);

        return JobResult::failed (reasonForOutcome (outcome));
    }

    const auto file = writeNewLibraryFile (job.filename, job.flac ? ".flac" : ".wav", write);

    if (file != juce::File())
        return JobResult::written (file.getFullPathName());

    return JobResult::failed (outcome == WriteOutcome::written ? FailureReason::writeFailed : reasonForOutcome (outcome));
}
