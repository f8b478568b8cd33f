#pragma once

#include "export/ExportJob.h"
#include "jobs/Reply.h"

/** Starts the export on a thread of its own; the reply comes when the file
    is written and closed, or at once when no thread can start.
*/
void startExport (ExportJob job, Reply reply);

/** Reads, edits and writes the job's audio a block at a time; returns the
    written file's path, or empty text.
*/
juce::String renderAndWriteExport (const ExportJob& job);
