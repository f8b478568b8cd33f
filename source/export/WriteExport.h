#pragma once

#include "export/ExportJob.h"
#include "progress/JobOutcome.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** Writes rendered audio where the job asks: its take in the take store
    (replacing an earlier take of that identifier and format), or a new file
    under a free name in the library folder. Either is written beside and
    moved into place only when complete. Returns the written file's full
    path, or why no complete file could be written (the disk, the write, a
    take requested later that stays instead); in that case nothing partial
    is left under the destination's name.
*/
JobResult writeExport (const ExportJob& job, double sampleRate, int channels,
                          const std::function<bool (juce::AudioFormatWriter&)>& writeSamples);
