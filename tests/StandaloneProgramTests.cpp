// The real standalone program on the test display, with its own HOME.
#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"
#include "support/Screenshots.h"
#include "support/X11Windows.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Owns one child process. A pid of 0 means there is nothing left to kill or reap.
    struct RunningProgram
    {
        explicit RunningProgram (const juce::File& home)
        {
            internWindowManagerAtoms();
            pid = ::fork();
            // HOME changes in the child alone. execl returns only on failure, and _exit then ends
            // the child without running the exit handlers it inherited from the test program.
            if (pid == 0)
            {
                ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
                ::execl (KELO_STANDALONE_PROGRAM, "Kelo", (char*) nullptr);
                ::_exit (127);
            }
            window = waitForWindowNamed ("Kelo", 20000);
        }

        ~RunningProgram()
        {
            // A failed fork leaves -1 here, and kill with -1 would signal every process the user
            // may signal.
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }

        /** Closes the window as the user does and waits for the program to end. */
        bool close()
        {
            requestWindowClose (window.id);
            // Polls for up to 200 x 50 ms, about ten seconds. WNOHANG makes waitpid return 0 while
            // the program still runs.
            for (int i = 0; i < 200; ++i)
            {
                if (::waitpid (pid, &exitStatus, WNOHANG) == pid)
                {
                    // Once reaped, the number may belong to another process, so the destructor
                    // must not use it.
                    pid = 0;
                    return true;
                }
                juce::Thread::sleep (50);
            }
            return false;
        }

        int pid = 0;
        int exitStatus = -1;
        X11WindowInfo window;
    };

    juce::File settingsFile (const juce::File& home)  { return home.getChildFile (".config/Kelo/Kelo.settings"); }
}

TEST (StandaloneProgram, StartsCentredAndKeepsItsSettings)
{
    TemporaryHome home;

    {
        RunningProgram program (home.getFolder());
        ASSERT_NE (program.window.id, 0u);
        // The size centred on the display puts the left edge at (1600 - 1100) / 2 = 250 and the
        // top at (1000 - 700) / 2 = 150.
        EXPECT_EQ (program.window.bounds.getWidth(), 1100);
        EXPECT_EQ (program.window.bounds.getHeight(), 700);
        EXPECT_EQ (program.window.bounds.getCentreX(), 800);   // a 1600 x 1000 display
        EXPECT_EQ (program.window.bounds.getCentreY(), 500);

        juce::Thread::sleep (1500);
        saveScreenshot ("standalone-program.png");
        ASSERT_TRUE (program.close());

        // Nothing fails on the way out: an X error would end it with 1.
        EXPECT_TRUE (WIFEXITED (program.exitStatus) && WEXITSTATUS (program.exitStatus) == 0) << program.exitStatus;
    }

    // Read after the program has ended, so what it stores on closing is included.
    juce::XmlDocument document (settingsFile (home.getFolder()));
    const auto settings = document.getDocumentElement();
    ASSERT_NE (settings, nullptr);

    juce::StringArray keys;
    for (auto* value : settings->getChildIterator())
        keys.add (value->getStringAttribute ("name"));

    for (const auto* key : { "windowX", "windowY", "audioSetup", "shouldMuteInput", "filterState" })
        EXPECT_TRUE (keys.contains (key)) << key;

    // Saved partly off the screen: pulled back in at the next start.
    juce::PropertiesFile::Options options;
    // These options must lead to the same path as settingsFile(), or the program would not see the
    // values changed here.
    options.applicationName = "Kelo";
    options.filenameSuffix = "settings";
    options.folderName = settingsFile (home.getFolder()).getParentDirectory().getFullPathName();
    {
        // The destructor writes the changed values to disk, so this scope has to end before the
        // second start.
        juce::PropertiesFile stored (options);
        stored.setValue ("windowX", 1500);
        stored.setValue ("windowY", 900);
    }

    RunningProgram again (home.getFolder());
    // At x 1500 the window would reach 2600. The furthest position that fits is 1600 - 1100 = 500
    // across and 1000 - 700 = 300 down.
    EXPECT_EQ (again.window.bounds.getPosition(), juce::Point<int> (500, 300));
}
