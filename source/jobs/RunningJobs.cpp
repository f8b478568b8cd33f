#include "jobs/RunningJobs.h"
#include "module/KeepModuleLoaded.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
    // What the job's thread and the register both see of one job.
    struct JobStatus
    {
        std::atomic<bool> returned { false };
        std::shared_ptr<JobControl> control;       // its stop is set when the plug-in asks its jobs to end
        std::atomic<bool> leftBehind { false };   // set under State::lock; read without it by the job
    };

    struct JobThread
    {
        std::thread thread;
        std::shared_ptr<JobStatus> status;
    };

    thread_local JobStatus* currentJob = nullptr;

    struct State
    {
        std::mutex lock;
        std::condition_variable finished;
        int running = 0;
        int leftBehind = 0;
        std::atomic<bool> stopping { false };

        // Joined, not detached: a detached thread may still be on its way
        // out through our code when the host unloads the module.
        std::mutex threadsLock;
        std::vector<JobThread> threads;

        // Reached without the last processor's wait only when the process
        // exits, or a host unloads a module whose plug-ins it never released:
        // nothing can be waited for then, and a joinable thread must not end
        // the process.
        ~State()
        {
            for (auto& t : threads)
                t.thread.detach();
        }
    };

    State& state()
    {
        static State s;
        return s;
    }

    void jobStarted()
    {
        const std::lock_guard<std::mutex> guard (state().lock);
        ++state().running;
    }

    void jobReturned (JobStatus& status)
    {
        const std::lock_guard<std::mutex> guard (state().lock);

        if (status.leftBehind)
        {
            --state().leftBehind;
            return;
        }

        if (--state().running == 0)
            state().finished.notify_all();
    }

    // Joins the threads whose work has returned, or all of them.
    void joinThreads (bool all)
    {
        std::vector<JobThread> ending;

        {
            const std::lock_guard<std::mutex> guard (state().threadsLock);
            auto& threads = state().threads;
            const auto firstEnding = std::stable_partition (threads.begin(), threads.end(),
                                                            [all] (const JobThread& t) { return ! all && ! t.status->returned.load(); });
            std::move (firstEnding, threads.end(), std::back_inserter (ending));
            threads.erase (firstEnding, threads.end());
        }

        for (auto& t : ending)
            t.thread.join();
    }
}

bool RunningJobs::launch (std::function<void()> work, std::shared_ptr<JobControl> control)
{
    joinThreads (false);

    // Counted before the thread starts, so the plug-in cannot go away between
    // the request and the job's first step.
    jobStarted();
    auto status = std::make_shared<JobStatus>();
    status->control = control != nullptr ? std::move (control) : std::make_shared<JobControl>();

    if (state().stopping.load())
        status->control->stop = true;

    try
    {
        const std::lock_guard<std::mutex> guard (state().threadsLock);
        auto& threads = state().threads;
        threads.reserve (threads.size() + 1);   // a thread once started is always kept, to be joined
        threads.push_back ({ std::thread ([work = std::move (work), status]() mutable
                                            {
                                                currentJob = status.get();
                                                work();
                                                work = nullptr;
                                                status->returned.store (true);
                                                jobReturned (*status);
                                            }),
                               status });
        return true;
    }
    catch (const std::exception&)   // no thread, or no room to keep one
    {
        jobReturned (*status);
        return false;
    }
}

JobResult RunningJobs::withReason (JobResult result, bool askedToStop)
{
    if (result.path.isEmpty() && ! result.failure.isKnown())
        result.failure = { askedToStop ? FailureReason::cancelled : FailureReason::writeFailed, 0 };

    return result;
}

void RunningJobs::start (std::function<JobResult()> job, Reply reply, std::shared_ptr<JobControl> control)
{
    const auto launched = launch ([job, reply]
    {
        JobResult result;
        try                                 { result = job(); }
        catch (const std::bad_alloc&)       { result = JobResult::failed (FailureReason::outOfMemory); }
        catch (const std::system_error&)    { result = JobResult::failed (FailureReason::tooManyJobs); }   // a thread of its own that could not start
        catch (const std::exception&)       { result = JobResult::failed (FailureReason::outOfMemory); }

        result = withReason (std::move (result), shouldStop());
        currentJob->control->ended();

        // The file is closed; now the answer, on the message thread.
        answer ([reply, result] { reply (result); });
    }, std::move (control));

    if (! launched)
        reply (JobResult::failed (FailureReason::tooManyJobs));
}

namespace
{
    bool callerWasLeftBehind()
    {
        return currentJob != nullptr && currentJob->leftBehind.load();
    }
}

const StopFlag& RunningJobs::stopFlag()
{
    return currentJob != nullptr ? currentJob->control->stop : state().stopping;
}

JobProgress& RunningJobs::progress()
{
    return currentJob != nullptr ? currentJob->control->progress : uncountedProgress();
}

// Asked from every block a job decodes or downloads: no lock.
bool RunningJobs::shouldStop()
{
    return callerWasLeftBehind() || stopFlag().load() || state().stopping.load();
}

void RunningJobs::answer (std::function<void()> onMessageThread)
{
    if (! callerWasLeftBehind())
        juce::MessageManager::callAsync (std::move (onMessageThread));
}

void RunningJobs::waitForAll (int graceMilliseconds, int stopMilliseconds)
{
    auto& s = state();
    auto leavesSomeBehind = false;

    {
        std::unique_lock<std::mutex> guard (s.lock);
        const auto noneRunning = [&s] { return s.running == 0; };

        if (! s.finished.wait_for (guard, std::chrono::milliseconds (graceMilliseconds), noneRunning))
        {
            s.stopping = true;

            {
                // Each job keeps its request to stop, even once the plug-in is gone.
                const std::lock_guard<std::mutex> threadsGuard (s.threadsLock);
                for (auto& t : s.threads)
                    t.status->control->stop = true;
            }

            if (! s.finished.wait_for (guard, std::chrono::milliseconds (stopMilliseconds), noneRunning))
            {
                // Stuck where no request to stop is seen: no longer waited for.
                const std::lock_guard<std::mutex> threadsGuard (s.threadsLock);

                for (auto& t : s.threads)
                {
                    if (! t.status->returned.load() && ! t.status->leftBehind)
                    {
                        t.status->leftBehind = true;
                        t.thread.detach();
                        --s.running;
                        ++s.leftBehind;
                    }
                }

                s.threads.erase (std::remove_if (s.threads.begin(), s.threads.end(),
                                                 [] (const JobThread& t) { return ! t.thread.joinable(); }),
                                 s.threads.end());
                leavesSomeBehind = true;
            }
        }
    }

    if (leavesSomeBehind)
        keepModuleLoaded();

    joinThreads (true);
    s.stopping = false;
}

int RunningJobs::leftBehind()
{
    const std::lock_guard<std::mutex> guard (state().lock);
    return state().leftBehind;
}

int RunningJobs::count()
{
    const std::lock_guard<std::mutex> guard (state().lock);
    return state().running;
}
