// How fast an editor is there for the user, and what it costs while it is:
//   cold         the first editor in a fresh process (no helper running);
//   warm         a second editor while one is open;
//   reopen       the only editor closed, then a new one 2 s later;
//   reopen_late  the same once the helper would have ended for want of views;
//   idle_pct     an open editor whose page does nothing, for 60 s: the CPU
//                time of this process (the host: every thread in it is the
//                framework's or Kelo's) and of the helper with all its
//                descendants (the web engine's web and network processes),
//                in percent of one core;
//   mem_first    PSS of the helper and its descendants with one editor, MiB;
//   mem_next     what a second editor adds to it.
// Each time runs from the editor's construction to its page connected
// ("ui-ready" answered) and painted: the page answers "connected" by asking
// for two animation frames and reports the second one, which runs only once
// a frame drawn after the greeting is on screen.
// bench/run serves the page on the origin this program is built with and
// runs it under a display.
//
// Usage: kelo_editor_bench [--quick]   (--quick: no idle and no late reopen)

#include "editor/KeloEditor.h"
#include "support/MessagePump.h"
#include "webview/WebHelperProcess.h"

#include <cstdio>
#include <unistd.h>

namespace
{
    /** An editor on the desktop, and when its page said "ui-ready" and painted after the answer. */
    struct TimedEditor
    {
        explicit TimedEditor (KeloProcessor& processor)
        {
            editor = std::make_unique<KeloEditor> (processor);
            auto forward = editor->getWebView().onNativeFunctionCall;
            editor->getWebView().onNativeFunctionCall = [this, forward] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                                                         std::function<void (const juce::var&)> complete)
            {
                const auto text = arguments.isEmpty() ? juce::String() : arguments[0].toString();
                const auto now = juce::Time::getMillisecondCounterHiRes();

                if (text.contains ("\"ui-ready\"") && readyMs == 0.0)
                    readyMs = now;
                if (text.contains ("\"bench-painted\"") && readyMs > 0.0 && paintedMs == 0.0)
                    paintedMs = now;

                forward (name, arguments, std::move (complete));
            };
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
        }

        double secondsToPainted()
        {
            pumpMessagesUntil ([this] { return paintedMs > 0.0; }, 30000);
            return paintedMs > 0.0 ? (paintedMs - createdMs) / 1000.0 : -1.0;
        }

        double createdMs = juce::Time::getMillisecondCounterHiRes();
        double readyMs = 0.0, paintedMs = 0.0;
        std::unique_ptr<KeloEditor> editor;
    };

    // The fields of /proc/<pid>/stat after the command's name: [2] is the
    // parent, [12] and [13] the user and system time (fields 4, 14 and 15).
    juce::StringArray statFields (int pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    }

    // The helper and everything below it: the web engine starts its
    // processes through its sandbox's launcher.
    juce::Array<int> helperAndDescendants()
    {
        const auto helper = WebHelperProcess::getInstance()->getProcessId();
        juce::Array<int> found;

        if (helper <= 0)
            return found;

        std::map<int, int> parents;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            if (const auto pid = entry.getFile().getFileName().getIntValue(); pid > 0)
                parents[pid] = statFields (pid)[2].getIntValue();

        found.add (helper);
        for (bool grew = true; grew;)
        {
            grew = false;
            for (const auto& [pid, parent] : parents)
                if (found.contains (parent) && ! found.contains (pid))
                {
                    found.add (pid);
                    grew = true;
                }
        }

        return found;
    }

    juce::int64 pssKiB (int pid)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("Pss:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return 0;
    }

    double helperMemoryMiB()
    {
        juce::int64 total = 0;
        for (const auto pid : helperAndDescendants())
            total += pssKiB (pid);
        return (double) total / 1024.0;
    }

    // Clock ticks of user and system time, per process.
    std::map<int, juce::int64> cpuTicks (const juce::Array<int>& pids)
    {
        std::map<int, juce::int64> ticks;
        for (const auto pid : pids)
        {
            const auto fields = statFields (pid);
            if (fields.size() > 13)
                ticks[pid] = fields[12].getLargeIntValue() + fields[13].getLargeIntValue();
        }
        return ticks;
    }

    juce::Array<int> measuredProcesses()
    {
        auto pids = helperAndDescendants();
        pids.add ((int) ::getpid());
        return pids;
    }

    // Runs the message loop without polling: it sleeps until something arrives.
    void waitIdlyFor (int milliseconds)
    {
        bool done = false;
        juce::Timer::callAfterDelay (milliseconds, [&done] { done = true; });
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    // Percent of one core over the time, summed over processes that lived
    // through all of it.
    double idlePercent (int milliseconds)
    {
        const auto before = cpuTicks (measuredProcesses());
        waitIdlyFor (milliseconds);
        const auto after = cpuTicks (measuredProcesses());

        const auto percent = [milliseconds] (juce::int64 ticks) { return 100.0 * (double) ticks / (double) ::sysconf (_SC_CLK_TCK) / (milliseconds / 1000.0); };
        juce::int64 used = 0;

        for (const auto& [pid, ticks] : after)
            if (const auto found = before.find (pid); found != before.end())
            {
                used += ticks - found->second;
                const auto name = juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();
                std::printf ("idle_of %s=%.2f\n", name.toRawUTF8(), percent (ticks - found->second));
            }

        return percent (used);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto quick = argc > 1 && juce::String (argv[1]) == "--quick";

    // Two plug-in instances, as in a host: an editor closes, its processor stays.
    KeloProcessor instance, otherInstance;

    auto first = std::make_unique<TimedEditor> (instance);
    const auto cold = first->secondsToPainted();
    pumpMessagesFor (1000);
    const auto memoryFirst = helperMemoryMiB();

    auto second = std::make_unique<TimedEditor> (otherInstance);
    const auto warm = second->secondsToPainted();
    pumpMessagesFor (1000);
    const auto memoryNext = helperMemoryMiB() - memoryFirst;

    second = nullptr;
    first = nullptr;
    pumpMessagesFor (2000);
    auto again = std::make_unique<TimedEditor> (instance);
    const auto reopen = again->secondsToPainted();

    double idle = -1.0, reopenLate = -1.0;

    if (! quick)
    {
        waitIdlyFor (2000);
        idle = idlePercent (60000);

        // Past the time a helper without views is kept.
        again = nullptr;
        pumpMessagesFor (WebHelperProcess::getInstance()->getIdleTimeout() + 3000);
        auto late = std::make_unique<TimedEditor> (instance);
        reopenLate = late->secondsToPainted();
    }

    std::printf ("editor cold=%.3f warm=%.3f reopen=%.3f reopen_late=%.3f idle_pct=%.2f mem_first=%.0f mem_next=%.0f\n",
                 cold, warm, reopen, reopenLate, idle, memoryFirst, memoryNext);

    // The framework goes down with an editor's embedding still to be deleted.
    again = nullptr;
    WebHelperProcess::deleteInstance();
    return cold > 0.0 && warm > 0.0 && reopen > 0.0 && (quick || reopenLate > 0.0) ? 0 : 1;
}
