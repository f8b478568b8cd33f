#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "export/ExportJob.h"
#include "jobs/SourceReaders.h"

/** Opens the job's source: its mix when it has one, else its local file
    inside the library, else its accepted address. A format that can seek
    exactly is read where its frames lie; any other is decoded into a
    scratch copy of the region.
*/
OpenedSource openExportSource (const ExportJob& job, juce::AudioFormatManager& formats);

/** Why a job without a mix has no source to open, its path not being a file
    inside the library and its address not accepted: the path it named
    (outsideLibrary), else the address (addressRefused), else nothing named.
*/
FailureReason sourceMissingReason (const juce::String& path, const juce::String& url);
