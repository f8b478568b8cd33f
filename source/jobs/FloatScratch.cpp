/*
 * Writes float frames to a WAV file and turns it into a reader that deletes the file when
 * released. The order is construct, check isReady, write, then readBack once, which ends the
 * writing. Until readBack succeeds, the destructor is what deletes the file.
 */
#include "jobs/FloatScratch.h"
#include "jobs/SourceReaders.h"

namespace
{
    constexpr int scratchBits = 32;
}

FloatScratch::FloatScratch (double sampleRate, int channels, juce::int64 frames)
{
    // Two channels of 48000 frames need 48000 * 2 * 4 = 384000 bytes.
    hadRoom = libraryHasRoomFor (frames * channels * (scratchBits / 8));

    if (! hadRoom)
        return;

    getLibraryFolder().createDirectory();
    file = std::make_shared<ScratchFile> (claimScratchFileBeside (sourceScratchPlace()));

    if (! file->exists())
        return;

    auto output = std::make_unique<juce::FileOutputStream> (file->file());

    if (! output->failedToOpen())
        writer.reset (juce::WavAudioFormat().createWriterFor (output.get(), sampleRate, (unsigned int) channels, scratchBits, {}, 0));

    // The writer owns the stream once it is made, so the unique_ptr must let go; without a writer
    // it still closes the stream itself.
    if (writer != nullptr)
        stream = output.release();
}

FailureReason FloatScratch::whyFailed() const
{
    if (! hadRoom)
        return FailureReason::tooLarge;

    return stream != nullptr ? reasonForWriteFailure (stream->getStatus()) : FailureReason::writeFailed;
}

FloatScratch::~FloatScratch()
{
    // Closes the file before it is deleted.
    writer.reset();

    if (file != nullptr && ! handedOver)
        file->file().deleteFile();
}

bool FloatScratch::write (const juce::AudioBuffer<float>& block, int first, int count)
{
    if (count <= 0)
        return true;

    std::vector<const float*> pointers;
    for (int c = 0; c < block.getNumChannels(); ++c)
        pointers.push_back (block.getReadPointer (c, first));

    return writer->writeFromFloatArrays (pointers.data(), block.getNumChannels(), count);
}

std::shared_ptr<juce::AudioFormatReader> FloatScratch::readBack (juce::int64 frames)
{
    // Destroying the writer completes the WAV header and closes the file, which the reader below
    // depends on. The stream dies with it, so its pointer is cleared.
    writer.reset();
    stream = nullptr;
    std::shared_ptr<juce::AudioFormatReader> copy (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (file->file()), true));

    if (copy == nullptr || copy->lengthInSamples != frames)
        return {};

    handedOver = true;
    // The deleter holds both the real reader and the file record, and closes the reader before
    // deleting the file it has open.
    return std::shared_ptr<juce::AudioFormatReader> (copy.get(), [copy, kept = file] (juce::AudioFormatReader*) mutable
    {
        copy.reset();
        kept->file().deleteFile();
    });
}
