#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "export/BlockRender.h"
#include "export/ExportJob.h"

/** A job's source, ready to be rendered: its shape, and its frames read
    where they lie (a file in place, an address by ranges, a decoded scratch
    copy for formats that cannot seek exactly). Empty frames: no usable source.
*/
struct OpenedSource
{
    juce::int64 length = 0;
    int channels = 0;
    double sampleRate = 0.0;
    SourceFrames frames;

    bool isUsable() const  { return frames != nullptr && length > 0 && channels > 0; }
};

/** The most sources a mix may have: a longer mix fails without contacting
    any. Its sources are read once, forward, each keeping two blocks, so that
    a mix holds at most this many small streams.
*/
constexpr int maximumMixSources = 32;

/** Opens the job's source: its mix when it has one, else its local file
    inside the library, else its accepted address.
*/
OpenedSource openExportSource (const ExportJob& job, juce::AudioFormatManager& formats);

/** Opens the source at an address for reading by ranges; the reader owns
    the stream. Nothing when it cannot be fetched or read as audio. A source
    read once from its start to its end keeps fewer blocks.
*/
struct AddressReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::function<bool()> failed;       // true once a later request failed
};

AddressReader openAddressReader (const juce::String& address, juce::AudioFormatManager& formats, bool readOnceForward = false);
