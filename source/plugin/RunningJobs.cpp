#include "plugin/RunningJobs.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    struct JobThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> returned;
    };

    struct State
    {
        std::mutex lock;
        std::condition_variable finished;
        int running = 0;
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

    void jobReturned()
    {
        const std::lock_guard<std::mutex> guard (state().lock);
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
                                                            [all] (const JobThread& t) { return ! all && ! t.returned->load(); });
            std::move (firstEnding, threads.end(), std::back_inserter (ending));
            threads.erase (firstEnding, threads.end());
        }

        for (auto& t : ending)
            t.thread.join();
    }
}

bool RunningJobs::launch (std::function<void()> work)
{
    joinThreads (false);

    // Counted before the thread starts, so the plug-in cannot go away between
    // the request and the job's first step.
    jobStarted();
    auto returned = std::make_shared<std::atomic<bool>> (false);

    try
    {
        const std::lock_guard<std::mutex> guard (state().threadsLock);
        auto& threads = state().threads;
        threads.reserve (threads.size() + 1);   // a thread once started is always kept, to be joined
        threads.push_back ({ std::thread ([work = std::move (work), returned]() mutable
                                            {
                                                work();
                                                work = nullptr;
                                                returned->store (true);
                                                jobReturned();
                                            }),
                               returned });
        return true;
    }
    catch (const std::exception&)   // no thread, or no room to keep one
    {
        jobReturned();
        return false;
    }
}

bool RunningJobs::shouldStop()
{
    return state().stopping.load();
}

void RunningJobs::waitForAll (int graceMilliseconds)
{
    auto& s = state();

    {
        std::unique_lock<std::mutex> guard (s.lock);

        if (! s.finished.wait_for (guard, std::chrono::milliseconds (graceMilliseconds), [&s] { return s.running == 0; }))
        {
            s.stopping = true;
            s.finished.wait (guard, [&s] { return s.running == 0; });
        }
    }

    joinThreads (true);
    s.stopping = false;
}

int RunningJobs::count()
{
    const std::lock_guard<std::mutex> guard (state().lock);
    return state().running;
}
