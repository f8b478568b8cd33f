#include <gtest/gtest.h>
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
    EXPECT_EQ (chooseAddressToOpen (juce::var (42)), "");
    EXPECT_EQ (chooseAddressToOpen (juce::var()), "");
    EXPECT_EQ (chooseAddressToOpen ("http://127.0.0.1:80/"), "");
}

TEST (HostActions, OpenUrlLaunchesOnlyAcceptedAddressesAsOneArgument)
{
    RecordingLauncher launcher;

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
