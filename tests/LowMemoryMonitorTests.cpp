// The test program that plays the desktop's low-memory monitor on a private
// bus: a test that crashes or is killed half-way, or a monitor killed on its
// own, must leave neither the monitor nor its bus running.
#include <gtest/gtest.h>
#include "support/ProcessWatch.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    bool endsWithin (int pid, int milliseconds)
    {
        for (int waited = 0; waited < milliseconds; waited += 50)
        {
            if (! isProcessAlive (pid))
                return true;
            juce::Thread::sleep (50);
        }

        return ! isProcessAlive (pid);
    }
}

TEST (LowMemoryMonitor, LeavesNoProcessBehindWhenItOrTheProgramThatStartedItIsKilled)
{
    for (const auto killStarter : { false, true })
    {
        SCOPED_TRACE (killStarter ? "the program that started the monitor killed" : "the monitor killed");
        const juce::TemporaryFile written;
        const auto path = written.getFile().getFullPathName().toStdString();

        // A program in between that starts the monitor, as a test program does.
        const auto starter = ::fork();
        if (starter == 0)
        {
            ::execl ("/bin/sh", "sh", "-c", "\"$0\" \"$1\" & wait", KELO_LOW_MEMORY_MONITOR, path.c_str(), (char*) nullptr);
            ::_exit (127);
        }
        ASSERT_GT (starter, 0);

        juce::StringArray lines;
        for (int waited = 0; waited < 10000 && lines.size() < 3; waited += 50)
        {
            juce::Thread::sleep (50);
            lines.clear();
            lines.addLines (written.getFile().loadFileAsString().trim());
        }

        const auto monitor = lines[1].getIntValue();
        const auto bus = lines[2].getIntValue();
        EXPECT_GT (monitor, 0) << "no monitor";
        EXPECT_GT (bus, 0) << "no bus";

        if (monitor > 0 && bus > 0)
        {
            ::kill (killStarter ? starter : monitor, SIGKILL);
            EXPECT_TRUE (endsWithin (monitor, 5000)) << "the monitor outlived " << (killStarter ? "its starter" : "a kill");
            EXPECT_TRUE (endsWithin (bus, 5000)) << "the bus outlived its monitor";
        }

        // What is left of this test's processes goes here, whatever failed.
        for (const auto pid : { bus, monitor, (int) starter })
            if (pid > 0)
                ::kill (pid, SIGKILL);
        ::waitpid (starter, nullptr, 0);
    }
}
