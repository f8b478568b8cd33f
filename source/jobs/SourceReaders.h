#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "export/BlockRender.h"
#include "progress/JobOutcome.h"

/** A job's source, ready to be rendered: its shape, and its frames read
    where they lie (a file in place, an address by ranges, a decoded scratch
    copy for formats that cannot seek exactly). Empty frames: no usable source,
    and failure says why.
*/
struct OpenedSource
{
    juce::int64 length = 0;
    int channels = 0;
    double sampleRate = 0.0;
    SourceFrames frames;
    JobFailure failure;                          // why it is not usable
    std::function<JobFailure()> whyReadFailed;   // why its frames failed once they are read, when it knows

    bool isUsable() const  { return frames != nullptr && length > 0 && channels > 0; }

    static OpenedSource unusable (JobFailure why)   { OpenedSource s; s.failure = why; return s; }
    static OpenedSource unusable (FailureReason why)   { return unusable (JobFailure { why, 0 }); }

    /** Why reading failed: the source's own reason, when it has one. */
    JobFailure readFailure() const   { return whyReadFailed != nullptr ? whyReadFailed() : JobFailure {}; }
};

/** Opens the source at an address for reading by ranges; the reader owns
    the stream. Nothing when it cannot be fetched or read as audio. A source
    read once from its start to its end keeps fewer blocks.
*/
struct AddressReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::function<bool()> failed;       // true once a later request failed
    std::function<JobFailure()> whyFailed;
    JobFailure failure;                 // why there is no reader
};

AddressReader openAddressReader (const juce::String& address, juce::AudioFormatManager& formats, bool readOnceForward = false);

/** A reader's frames, frame 0 being the reader's frame offset; false once
    the read fails, failed() says so, or the job is asked to stop.
*/
SourceFrames framesOfReader (std::shared_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed, juce::int64 offset = 0);

/** Where the scratch files of a job's sources are claimed: beside the library's files. */
juce::File sourceScratchPlace();
