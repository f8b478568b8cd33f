#include "jobs/OpenSource.h"
#include "export/Render.h"
#include "jobs/SourceStream.h"
#include "library/AcceptedAddress.h"
#include "library/LibraryFolder.h"
#include "plugin/RunningJobs.h"

namespace
{
    // A scratch copy in 32-bit floats: what a decoder gives, kept exactly.
    constexpr int scratchBits = 32;
    constexpr int decodeBlockFrames = 1 << 15;

    juce::File scratchPlace()
    {
        return getLibraryFolder().getChildFile ("source");
    }

    SourceFrames framesOfReader (std::shared_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed, juce::int64 offset = 0)
    {
        return [reader, failed, offset] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
        {
            return ! RunningJobs::shouldStop()
                && reader->read (&destination, 0, count, start - offset, true, true)
                && (failed == nullptr || ! failed());
        };
    }

    // A format that cannot seek exactly is decoded from its start, and what
    // the region needs of it is kept in a scratch file to be read in any order.
    OpenedSource decodeRegionIntoScratch (const ExportJob& job, std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed)
    {
        const auto channels = (int) reader->numChannels;
        const auto plan = planRender (job, reader->lengthInSamples, channels, reader->sampleRate);

        if (! libraryHasRoomFor (plan.length * channels * (scratchBits / 8)))
            return {};

        getLibraryFolder().createDirectory();
        auto scratch = std::make_shared<ScratchFile> (claimScratchFileBeside (scratchPlace()));
        const auto removeScratch = [scratch] { scratch->file().deleteFile(); };

        if (! scratch->exists())
            return {};

        {
            auto stream = std::make_unique<juce::FileOutputStream> (scratch->file());
            std::unique_ptr<juce::AudioFormatWriter> writer;

            if (! stream->failedToOpen())
                writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels, scratchBits, {}, 0));

            if (writer == nullptr)
                return removeScratch(), OpenedSource {};

            stream.release();
            juce::AudioBuffer<float> block (channels, decodeBlockFrames);

            for (juce::int64 position = 0; position < plan.first + plan.length; position += decodeBlockFrames)
            {
                const auto count = (int) juce::jmin ((juce::int64) decodeBlockFrames, plan.first + plan.length - position);

                if (RunningJobs::shouldStop() || ! reader->read (&block, 0, count, position, true, true) || (failed != nullptr && failed()))
                    return removeScratch(), OpenedSource {};

                // Only the region's frames are kept.
                const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first - position);
                std::vector<const float*> pointers;
                for (int c = 0; c < channels; ++c)
                    pointers.push_back (block.getReadPointer (c, skip));

                if (skip < count && ! writer->writeFromFloatArrays (pointers.data(), channels, count - skip))
                    return removeScratch(), OpenedSource {};
            }
        }

        std::shared_ptr<juce::AudioFormatReader> copy (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (scratch->file()), true));

        if (copy == nullptr || copy->lengthInSamples != plan.length)
            return removeScratch(), OpenedSource {};

        // The scratch file goes when the last reader of it does.
        std::shared_ptr<juce::AudioFormatReader> owned (copy.get(), [copy, scratch] (juce::AudioFormatReader*) mutable
        {
            copy.reset();
            scratch->file().deleteFile();
        });

        return { reader->lengthInSamples, channels, reader->sampleRate, framesOfReader (owned, {}, plan.first) };
    }

    OpenedSource openReader (const ExportJob& job, std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed)
    {
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            return {};

        if (! readsFramesWhereTheyLie (*reader))
            return decodeRegionIntoScratch (job, std::move (reader), std::move (failed));

        const auto length = reader->lengthInSamples;
        const auto channels = (int) reader->numChannels;
        const auto sampleRate = reader->sampleRate;
        return { length, channels, sampleRate, framesOfReader (std::move (reader), std::move (failed)) };
    }

    // A mix is still added together whole; its sources are read by ranges.
    OpenedSource openMix (const juce::StringArray& addresses, juce::AudioFormatManager& formats)
    {
        auto mix = std::make_shared<RenderedAudio> (mixSources (addresses, [&formats] (const juce::String& address)
        {
            RenderedAudio audio;
            auto opened = openAddressReader (address, formats);
            audio.loaded = opened.reader != nullptr
                        && readWholeSource (*opened.reader, audio.samples, audio.sampleRate, audio.memory)
                        && ! opened.failed();
            return audio;
        }));

        if (! mix->loaded || mix->samples.getNumSamples() == 0)
            return {};

        return { mix->samples.getNumSamples(), mix->samples.getNumChannels(), mix->sampleRate,
                 [mix] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
                 {
                     for (int c = 0; c < mix->samples.getNumChannels(); ++c)
                         destination.copyFrom (c, 0, mix->samples, c, (int) start, count);
                     return true;
                 } };
    }
}

AddressReader openAddressReader (const juce::String& address, juce::AudioFormatManager& formats)
{
    getLibraryFolder().createDirectory();
    auto stream = std::make_unique<SourceStream> (address, scratchPlace());

    if (! stream->open())
        return {};

    auto* source = stream.get();
    auto reader = readerForStream (formats, std::move (stream));

    if (reader == nullptr)
        return {};

    return { std::move (reader), [source] { return source->failed(); }, [source] { return source->bytesFetched(); } };
}

OpenedSource openExportSource (const ExportJob& job, juce::AudioFormatManager& formats)
{
    if (! job.mix.isEmpty())
        return openMix (job.mix, formats);

    if (const auto file = fileFromPagePath (job.path); job.path.isNotEmpty() && isInsideLibrary (file))
        return openReader (job, readerForFile (formats, file), {});

    if (isAcceptedAddress (job.url))
    {
        auto opened = openAddressReader (job.url, formats);
        return openReader (job, std::move (opened.reader), std::move (opened.failed));
    }

    return {};
}
