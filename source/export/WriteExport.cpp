#include "export/WriteExport.h"
#include "formats/AudioFileWriting.h"
#include "export/TakeOrder.h"
#include "library/LibraryFolder.h"

#include <cstdio>

juce::String writeExport (const ExportJob& job, double sampleRate, int channels,
                          const std::function<bool (juce::AudioFormatWriter&)>& writeSamples)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    auto& format = job.flac ? static_cast<juce::AudioFormat&> (flac) : static_cast<juce::AudioFormat&> (wav);

    const auto write = [&] (const juce::File& target)
    {
        return writeAudioFileFrom (target, format, sampleRate, channels, job.bitDepth, job.metadata, writeSamples)
                   == WriteOutcome::written;
    };

    if (job.take.isNotEmpty())
    {
        // A take appears whole or not at all, and never grows from an old one.
        // Of takes of one identifier running at once, the one requested last stays.
        const auto take = prepareTakeFile (job.take, job.flac);
        const auto scratch = claimScratchFileBeside (take);

        if (! scratch.exists())
            return {};

        const auto& written = scratch.file();
        const auto placed = write (written)
                         && TakeOrder::placeIfLatest (take, job.requestNumber, [&] { return std::rename (written.getFullPathName().toRawUTF8(), take.getFullPathName().toRawUTF8()) == 0; });

        if (! placed)
            written.deleteFile();

        return placed ? take.getFullPathName() : juce::String();
    }

    const auto file = writeNewLibraryFile (job.filename, job.flac ? ".flac" : ".wav", write);
    return file != juce::File() ? file.getFullPathName() : juce::String();
}
