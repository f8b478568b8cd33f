#pragma once

#include <juce_core/juce_core.h>

/** Keeps count of the save and export jobs running on their own threads, so
    that the plug-in never goes away under them: the last processor to be
    deleted waits for them before the framework (and, after it, the module)
    is torn down.
*/
namespace RunningJobs
{
    /** Runs work on a thread of its own, counted from this call until the
        work has returned. False if no thread could start.
    */
    bool launch (std::function<void()> work);

    /** True once the plug-in is going away and jobs should end as soon as they can. */
    bool shouldStop();

    /** Waits until no job runs and every job's thread has ended, so that none
        of our code runs any more when it returns. After the grace period,
        asks the jobs to stop.
    */
    void waitForAll (int graceMilliseconds);

    /** How many jobs are running now. */
    int count();
}
