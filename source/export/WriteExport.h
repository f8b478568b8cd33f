#pragma once

#include "export/ExportJob.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** Writes rendered audio where the job asks: its take in the take store
    (replacing an earlier take of that identifier and format), or a new file
    under a free name in the library folder. Either is written beside and
    moved into place only when complete. Returns the written file's full
    path, or empty text when no complete file could be written; in that case
    nothing partial is left under the destination's name.
*/
juce::String writeExport (const ExportJob& job, double sampleRate, int channels,
                          const std::function<bool (juce::AudioFormatWriter&)>& writeSamples);
