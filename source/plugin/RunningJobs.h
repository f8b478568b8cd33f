#pragma once

#include <juce_core/juce_core.h>

/** Keeps count of the save and export jobs running on their own threads, so
    that the plug-in never goes away under them: the last processor to be
    deleted waits for them before the framework (and, after it, the module)
    is torn down.
*/
namespace RunningJobs
{
    /** Held by a job's thread for as long as the job runs, its answer included. */
    class Ticket
    {
    public:
        Ticket();
        ~Ticket();

    private:
        JUCE_DECLARE_NON_COPYABLE (Ticket)
    };

    /** Runs work on a thread of its own, counted from this call (made on the
        message thread) until the work has returned. False if no thread could start.
    */
    bool launch (std::function<void()> work);

    /** True once the plug-in is going away and jobs should end as soon as they can. */
    bool shouldStop();

    /** Waits until no job runs. After the grace period, asks them to stop. */
    void waitForAll (int graceMilliseconds);

    /** How many jobs are running now. */
    int count();
}
