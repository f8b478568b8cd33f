/*
 * Checks how requests to open a web address or the library folder become desktop launches. Each
 * launching test sets up a recording launcher, triggers the action, then waits for the recorded
 * calls and compares them exactly. Launches count against a time window that carries over between
 * tests.
 */
#include <gtest/gtest.h>
#include "editor/DesktopLaunch.h"
#include "editor/HostActions.h"
#include "support/RecordingLauncher.h"
#include "support/TemporaryHome.h"

TEST (HostActions, OpenUrlReadsTheStringAndTheObjectForm)
{
    const auto address = "https://a.example/page?q=1";
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("url", address);

    EXPECT_EQ (chooseAddressToOpen (address), address);
    EXPECT_EQ (chooseAddressToOpen (juce::var (object.get())), address);
    // Values of other types give an empty string instead of being converted.
    EXPECT_EQ (chooseAddressToOpen (juce::var (42)), "");
    EXPECT_EQ (chooseAddressToOpen (juce::var()), "");
    EXPECT_EQ (chooseAddressToOpen ("http://127.0.0.1:80/"), "");
}

TEST (HostActions, OpenUrlLaunchesOnlyAcceptedAddressesAsOneArgument)
{
    RecordingLauncher launcher;

    // Refused addresses go first, so one launched by mistake would upset the exact count below.
    for (const auto* refused : { "HTTPS://a.example/", "http://localhost.evil/", "ftp://x/", "javascript:alert(1)" })
        openExternalUrl (juce::var (refused));

    // Quotes and "$(...)" stay inside the one argument: no shell ever sees them.
    const juce::String tricky = "https://a.example/\"$(touch pwned)\"`id`;x";
    openExternalUrl (juce::var (tricky));

    const auto calls = launcher.waitForCalls (1);
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], tricky + "|");
}

TEST (HostActions, RevealCreatesAndOpensTheLibraryFolder)
{
    TemporaryHome home;
    RecordingLauncher launcher;

    revealLibraryFolder();

    EXPECT_TRUE (home.library().isDirectory());
    const auto calls = launcher.waitForCalls (1);
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], home.library().getFullPathName() + "|");
}

TEST (HostActions, ABurstOfLaunchesStartsOnlyAFew)
{
    LaunchAllowance allowance;
    EXPECT_TRUE (allowance.take (10000));
    EXPECT_TRUE (allowance.take (10001));
    EXPECT_TRUE (allowance.take (10500));
    // The launch at 10000 is 999 ms old and still counts, so three are in the window.
    EXPECT_FALSE (allowance.take (10999));
    EXPECT_TRUE (allowance.take (11000));    // the first has left the window
    EXPECT_FALSE (allowance.take (11000));

    TemporaryHome home;
    RecordingLauncher launcher;
    juce::Thread::sleep (1100);   // a window free of earlier tests' launches

    // Both actions share one allowance: 400 requests give three launches, provided the loop ends
    // within a second.
    for (int i = 0; i < 200; ++i)
    {
        openExternalUrl (juce::var ("https://a.example/" + juce::String (i)));
        revealLibraryFolder();
    }

    // Leaves time for a surplus launch to be recorded before the count.
    juce::Thread::sleep (1000);
    EXPECT_EQ (launcher.waitForCalls (3).size(), 3);
}
