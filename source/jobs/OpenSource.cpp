#include "jobs/OpenSource.h"
#include "export/AudioReaders.h"
#include "jobs/SourceStream.h"
#include "library/AcceptedAddress.h"
#include "library/LibraryFolder.h"
#include "jobs/RunningJobs.h"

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
        // The job's own flag: these frames may be read on another thread of it.
        return [reader, failed, offset, &stop = RunningJobs::stopFlag()] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
        {
            return ! stop.load()
                && reader->read (&destination, 0, count, start - offset, true, true)
                && (failed == nullptr || ! failed());
        };
    }

    // Frames kept in a scratch file of 32-bit floats, to be read back in any
    // order; the file goes when the last reader of it does, or on failure.
    struct FloatScratch
    {
        FloatScratch (double sampleRate, int channels, juce::int64 frames)
        {
            if (! libraryHasRoomFor (frames * channels * (scratchBits / 8)))
                return;

            getLibraryFolder().createDirectory();
            file = std::make_shared<ScratchFile> (claimScratchFileBeside (scratchPlace()));

            if (! file->exists())
                return;

            auto stream = std::make_unique<juce::FileOutputStream> (file->file());

            if (! stream->failedToOpen())
                writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) channels, scratchBits, {}, 0));

            if (writer != nullptr)
                stream.release();
        }

        ~FloatScratch()
        {
            writer.reset();

            if (file != nullptr && ! handedOver)
                file->file().deleteFile();
        }

        bool write (const juce::AudioBuffer<float>& block, int first, int count)
        {
            if (count <= 0)
                return true;

            std::vector<const float*> pointers;
            for (int c = 0; c < block.getNumChannels(); ++c)
                pointers.push_back (block.getReadPointer (c, first));

            return writer->writeFromFloatArrays (pointers.data(), block.getNumChannels(), count);
        }

        // The finished file as a reader that owns it; nothing unless it holds frames frames.
        std::shared_ptr<juce::AudioFormatReader> readBack (juce::int64 frames)
        {
            writer.reset();
            std::shared_ptr<juce::AudioFormatReader> copy (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (file->file()), true));

            if (copy == nullptr || copy->lengthInSamples != frames)
                return {};

            handedOver = true;
            return std::shared_ptr<juce::AudioFormatReader> (copy.get(), [copy, kept = file] (juce::AudioFormatReader*) mutable
            {
                copy.reset();
                kept->file().deleteFile();
            });
        }

        bool isReady() const noexcept  { return writer != nullptr; }

        std::shared_ptr<ScratchFile> file;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        bool handedOver = false;
    };

    // A format that cannot seek exactly is decoded from its start, and what
    // the region needs of it is kept in a scratch file to be read in any order.
    OpenedSource decodeRegionIntoScratch (const ExportJob& job, std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed)
    {
        const auto channels = (int) reader->numChannels;
        const auto plan = planRender (job, reader->lengthInSamples, channels, reader->sampleRate);
        FloatScratch scratch (reader->sampleRate, channels, plan.length);

        if (! scratch.isReady())
            return {};

        juce::AudioBuffer<float> block (channels, decodeBlockFrames);

        for (juce::int64 position = 0; position < plan.first + plan.length; position += decodeBlockFrames)
        {
            const auto count = (int) juce::jmin ((juce::int64) decodeBlockFrames, plan.first + plan.length - position);

            if (RunningJobs::shouldStop() || ! reader->read (&block, 0, count, position, true, true) || (failed != nullptr && failed()))
                return {};

            // Only the region's frames are kept.
            const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first - position);

            if (! scratch.write (block, skip, count - skip))
                return {};
        }

        const auto copy = scratch.readBack (plan.length);

        if (copy == nullptr)
            return {};

        return { reader->lengthInSamples, channels, reader->sampleRate, framesOfReader (copy, {}, plan.first) };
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

    struct MixInput
    {
        AddressReader source;
        int channelsSoFar = 0;    // the mix's channels once this source is added
    };

    // Adds one block of every source, in their order, as a whole-buffer mix
    // would: a source adds to the channels the mix has once it is in, each
    // from its own channel or its last one.
    bool mixBlock (std::vector<MixInput>& inputs, juce::int64 start, int count,
                   juce::AudioBuffer<float>& sum, juce::AudioBuffer<float>& block)
    {
        sum.clear();

        for (auto& input : inputs)
        {
            auto& reader = *input.source.reader;
            const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, reader.lengthInSamples - start);

            if (available == 0)
                continue;

            block.setSize ((int) reader.numChannels, available, false, false, true);

            if (RunningJobs::shouldStop() || ! reader.read (&block, 0, available, start, true, true) || input.source.failed())
                return false;

            for (int c = 0; c < input.channelsSoFar; ++c)
                sum.addFrom (c, 0, block, juce::jmin (c, block.getNumChannels() - 1), 0, available);
        }

        return true;
    }

    // The sources are read together, a block at a time: the sum's peak is
    // found over its whole length, and the region's frames are kept in a
    // scratch file, to be scaled down on reading when the sum would clip.
    OpenedSource openMix (const ExportJob& job, juce::AudioFormatManager& formats)
    {
        if (job.mix.size() > maximumMixSources)
            return {};

        std::vector<MixInput> inputs;
        double sampleRate = 0.0;
        juce::int64 length = 0;
        int channels = 0;

        for (const auto& address : job.mix)
        {
            auto source = openAddressReader (address, formats, true);

            if (source.reader == nullptr || source.reader->lengthInSamples <= 0)
                continue;

            if (inputs.empty())
                sampleRate = source.reader->sampleRate;
            else if (std::abs (source.reader->sampleRate - sampleRate) > 0.5)
                continue;

            length = juce::jmax (length, source.reader->lengthInSamples);
            channels = juce::jmax (channels, (int) source.reader->numChannels);
            inputs.push_back ({ std::move (source), channels });
        }

        if (inputs.empty())
            return {};

        const auto plan = planRender (job, length, channels, sampleRate);

        FloatScratch scratch (sampleRate, channels, plan.length);

        if (! scratch.isReady())
            return {};

        auto peak = 0.0f;
        juce::AudioBuffer<float> sum (channels, decodeBlockFrames), block;

        for (juce::int64 position = 0; position < length; position += decodeBlockFrames)
        {
            const auto count = (int) juce::jmin ((juce::int64) decodeBlockFrames, length - position);

            if (! mixBlock (inputs, position, count, sum, block))
                return {};

            for (int c = 0; c < channels; ++c)
                peak = juce::jmax (peak, sum.getMagnitude (c, 0, count));

            const auto first = juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first - position);
            const auto last = juce::jlimit ((juce::int64) 0, (juce::int64) count, plan.first + plan.length - position);

            if (! scratch.write (sum, (int) first, (int) (last - first)))
                return {};
        }

        inputs.clear();
        const auto copy = scratch.readBack (plan.length);

        if (copy == nullptr)
            return {};

        const auto gain = peak > 0.999f ? 0.999f / peak : 1.0f;
        const auto frames = framesOfReader (copy, {}, plan.first);

        return { length, channels, sampleRate, [frames, gain] (juce::int64 start, int count, juce::AudioBuffer<float>& destination)
        {
            if (! frames (start, count, destination))
                return false;

            if (gain != 1.0f)
                destination.applyGain (0, count, gain);

            return true;
        } };
    }
}

AddressReader openAddressReader (const juce::String& address, juce::AudioFormatManager& formats, bool readOnceForward)
{
    SourceStream::Options options;
    options.stop = &RunningJobs::stopFlag();

    if (readOnceForward)
        options.cachedBlocks = options.blocksPerRequest = 2;

    auto stream = std::make_unique<SourceStream> (address, scratchPlace(), options);

    if (! stream->open())
        return {};

    auto* source = stream.get();
    auto reader = readerForStream (formats, std::move (stream));

    if (reader == nullptr)
        return {};

    return { std::move (reader), [source] { return source->failed(); } };
}

OpenedSource openExportSource (const ExportJob& job, juce::AudioFormatManager& formats)
{
    if (! job.mix.isEmpty())
        return openMix (job, formats);

    if (const auto file = fileFromPagePath (job.path); job.path.isNotEmpty() && isInsideLibrary (file))
        return openReader (job, readerForFile (formats, file), {});

    if (isAcceptedAddress (job.url))
    {
        auto opened = openAddressReader (job.url, formats);
        return openReader (job, std::move (opened.reader), std::move (opened.failed));
    }

    return {};
}
