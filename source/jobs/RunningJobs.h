#pragma once

#include <juce_core/juce_core.h>
#include "progress/JobProgress.h"
#include "progress/StopFlag.h"
#include "jobs/Reply.h"

/** What the message thread holds of one job while it runs: its request to
    stop (set when the page cancels it, or the plug-in goes away) and how far
    it has come. Shared by the job's threads and whoever started it.
*/
struct JobControl
{
    StopFlag stop { false };
    JobProgress progress;

    /** Asks the job to stop; it was cancelled only if it had not yet ended on its own. */
    void cancel() noexcept
    {
        auto running = Outcome::running;
        outcome.compare_exchange_strong (running, Outcome::cancelled);
        stop = true;
    }

    /** The job's work has returned: a cancel from now on comes too late to be its reason. */
    void ended() noexcept
    {
        auto running = Outcome::running;
        outcome.compare_exchange_strong (running, Outcome::ended);
    }

    bool wasCancelled() const noexcept   { return outcome.load() == Outcome::cancelled; }

private:
    enum class Outcome { running, cancelled, ended };
    std::atomic<Outcome> outcome { Outcome::running };
};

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
    bool launch (std::function<void()> work, std::shared_ptr<JobControl> control = std::make_shared<JobControl>());

    /** Runs a job that returns the path of the file it wrote (or why it
        wrote none) on a thread of its own and hands that to reply on the
        message thread. A fault the job throws (no memory) is a failed job,
        never a process taken down; with no thread to run it, the reply comes
        at once (tooManyJobs).
    */
    void start (std::function<JobResult()> job, Reply reply, std::shared_ptr<JobControl> control = std::make_shared<JobControl>());

    /** What a job that ended without saying why is told: cancelled when it
        was asked to stop, else that its file could not be written.
    */
    JobResult withReason (JobResult result, bool askedToStop);

    /** True once the plug-in is going away and jobs should end as soon as they
        can; always true for a job that was left behind.
    */
    bool shouldStop();

    /** The calling job's own request to stop, for the steps it runs (and
        threads of its own) to look at; for another thread, the plug-in's.
    */
    const StopFlag& stopFlag();

    /** The calling job's progress, for its steps to count into (and to hand
        to threads of its own); for another thread, one nobody reads.
    */
    JobProgress& progress();

    /** Hands a job's answer to the message thread, or drops it when the job
        was left behind (nobody waits for it any more).
    */
    void answer (std::function<void()> onMessageThread);

    /** Waits until no job runs and every job's thread has ended, so that none
        of our code runs any more when it returns. After the grace period,
        asks the jobs to stop and waits stopMilliseconds more. A job still
        running then is stuck inside code that does not look at the request
        (a reader, a system call): it is left behind to finish on its own, its
        answer dropped, and the module is kept loaded so that its code stays
        mapped. The host never waits longer than both periods together.
    */
    void waitForAll (int graceMilliseconds, int stopMilliseconds = 2000);

    /** How many jobs were left behind by waitForAll and have not yet returned. */
    int leftBehind();

    /** How many jobs are running now. */
    int count();
}
