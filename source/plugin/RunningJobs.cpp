#include "plugin/RunningJobs.h"

#include <condition_variable>
#include <mutex>

namespace
{
    struct State
    {
        std::mutex lock;
        std::condition_variable finished;
        int running = 0;
        std::atomic<bool> stopping { false };
    };

    State& state()
    {
        static State s;
        return s;
    }
}

RunningJobs::Ticket::Ticket()
{
    const std::lock_guard<std::mutex> guard (state().lock);
    ++state().running;
}

RunningJobs::Ticket::~Ticket()
{
    const std::lock_guard<std::mutex> guard (state().lock);
    if (--state().running == 0)
        state().finished.notify_all();
}

bool RunningJobs::launch (std::function<void()> work)
{
    // Taken before the thread starts, so the plug-in cannot go away between
    // the request and the job's first step.
    auto ticket = std::make_shared<Ticket>();
    return juce::Thread::launch ([work = std::move (work), ticket] { work(); });
}

bool RunningJobs::shouldStop()
{
    return state().stopping.load();
}

void RunningJobs::waitForAll (int graceMilliseconds)
{
    auto& s = state();
    std::unique_lock<std::mutex> guard (s.lock);

    if (! s.finished.wait_for (guard, std::chrono::milliseconds (graceMilliseconds), [&s] { return s.running == 0; }))
    {
        s.stopping = true;
        s.finished.wait (guard, [&s] { return s.running == 0; });
    }

    s.stopping = false;
}

int RunningJobs::count()
{
    const std::lock_guard<std::mutex> guard (state().lock);
    return state().running;
}
