#include "export/WriteExport.h"
#include "export/AudioFileWriting.h"
#include "library/LibraryFolder.h"

juce::String writeExport (const ExportJob& job, const RenderedAudio& audio)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    auto& format = job.flac ? static_cast<juce::AudioFormat&> (flac) : static_cast<juce::AudioFormat&> (wav);

    const auto write = [&] (const juce::File& target)
    {
        return writeAudioFile (target, format, audio.samples, audio.sampleRate, job.bitDepth, job.metadata)
                   == WriteOutcome::written;
    };

    if (job.take.isNotEmpty())
    {
        // A take appears whole or not at all, and never grows from an old one.
        const auto take = prepareTakeFile (job.take, job.flac);
        return replaceFileAtomically (take, write) ? take.getFullPathName() : juce::String();
    }

    const auto file = writeNewLibraryFile (job.filename, job.flac ? ".flac" : ".wav", write);
    return file != juce::File() ? file.getFullPathName() : juce::String();
}
