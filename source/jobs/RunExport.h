#pragma once

#include "export/ExportJob.h"
#include "jobs/Reply.h"
#include "jobs/RunningJobs.h"

/** Starts the export on a thread of its own; the reply comes when the file
    is written and closed, or at once when no thread can start.
*/
void startExport (ExportJob job, Reply reply, std::shared_ptr<JobControl> control = std::make_shared<JobControl>());

/** Reads, edits and writes the job's audio a block at a time; returns the
    written file's path, or why there is none.
*/
JobResult renderAndWriteExport (const ExportJob& job);
