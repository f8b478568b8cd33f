#pragma once

#include "export/ExportJob.h"
#include "jobs/SourceReaders.h"

/** A source in a format that cannot seek exactly (Ogg Vorbis, MP3): decoded
    from its start up to the end of the job's region, whose frames are kept
    in a float scratch copy to be read in any order. Empty when the copy
    cannot be made or the decoding fails.
*/
OpenedSource decodeRegionIntoScratch (const ExportJob& job, std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> failed);
