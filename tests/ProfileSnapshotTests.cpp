// A second process's copy of the browser data: made from whatever the
// profile folder holds, without following links or blocking, and the copies
// of processes that are gone removed, nothing else.
#include <gtest/gtest.h>
#include "support/TemporaryHome.h"
#include "helper/ProfileSnapshot.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // A process id no process can have: one past the largest the kernel gives.
    juce::String pidOfNoProcess()
    {
        return juce::String (juce::File ("/proc/sys/kernel/pid_max").loadFileAsString().trim().getLargeIntValue() + 1);
    }

    std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

    bool write (const juce::File& file, const juce::String& text) { return file.create().ok() && file.replaceWithText (text); }
} // namespace

// Files the copy cannot take (here FIFOs, which it must not open either) are
// left out; everything else beside and below them is still copied.
TEST (ProfileSnapshot, CopiesEveryFilePastOnesItCannotCopy)
{
    TemporaryHome home;
    const auto profile = home.getFolder().getChildFile ("profile");
    const auto outside = home.getFolder().getChildFile ("outside");
    ASSERT_TRUE (write (outside.getChildFile ("secret"), "not to be copied"));

    juce::StringArray files { "cookies.sqlite", "cache/CacheStorage/salt", "cache/CacheStorage/records/page" };
    for (int i = 0; i < 12; ++i)
        files.add ("storage/origin/" + juce::String (i) + ".sqlite");
    files.add ("serviceworkers/ServiceWorkerRegistrations.sqlite3");
    for (const auto& name : files)
        ASSERT_TRUE (write (profile.getChildFile (name), name));

    for (const auto* fifo : { "fifo", "storage/fifo", "storage/origin/fifo", "cache/CacheStorage/fifo", "serviceworkers/fifo" })
        ASSERT_EQ (::mkfifo (pathOf (profile.getChildFile (fifo)).c_str(), 0600), 0);
    ASSERT_TRUE (outside.createSymbolicLink (profile.getChildFile ("storage/link"), true));
    ASSERT_TRUE (outside.getChildFile ("secret").createSymbolicLink (profile.getChildFile ("storage/origin/secret"), true));

    ::alarm (60); // a FIFO opened for reading would wait for a writer forever
    const auto snapshot = makeProfileSnapshot (pathOf (profile), pathOf (home.getFolder().getChildFile ("snapshots")));
    ::alarm (0);
    ASSERT_FALSE (snapshot.empty());

    const juce::File copy (snapshot);
    for (const auto& name : files)
        EXPECT_EQ (copy.getChildFile (name).loadFileAsString(), name) << name;
    EXPECT_FALSE (copy.getChildFile ("storage/link").exists());
    EXPECT_FALSE (copy.getChildFile ("storage/origin/secret").exists());
    EXPECT_FALSE (copy.getChildFile ("storage/fifo").exists());

    removeProfileSnapshot (snapshot);
    EXPECT_FALSE (copy.exists());
    EXPECT_TRUE (outside.getChildFile ("secret").existsAsFile());
}

// Only "snapshot-<process id>" of a process that is gone is a copy left
// behind; any other name in the folder is not ours to remove, nor what a
// link there points to.
TEST (ProfileSnapshot, RemovesOnlyTheCopiesOfProcessesThatAreGone)
{
    TemporaryHome home;
    const auto snapshots = home.getFolder().getChildFile ("snapshots");
    const auto elsewhere = home.getFolder().getChildFile ("elsewhere");
    ASSERT_TRUE (write (elsewhere.getChildFile ("kept"), "kept"));

    const auto none = pidOfNoProcess();
    const auto live = juce::String (::getppid());
    const struct
    {
        juce::String name;
        bool removed;
    } cases[] = {
        { "snapshot-" + none, true },
        { "snapshot-" + live, false },
        { "snapshot-" + none + "abc", false },
        { "snapshot- " + none, false },
        { "snapshot-+" + none, false },
        { "snapshot-0", false },
        { "snapshot-abc", false },
        { "snapshot-", false },
        { "snapshot-99999999999999999999", false },
        { "notes-" + none, false },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (snapshots.getChildFile (c.name).getChildFile ("data").create().ok()) << c.name;
    const auto link = snapshots.getChildFile ("snapshot-" + juce::String (pidOfNoProcess().getLargeIntValue() + 1));
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));

    const auto profile = home.getFolder().getChildFile ("profile");
    ASSERT_TRUE (profile.createDirectory());
    const auto snapshot = makeProfileSnapshot (pathOf (profile), pathOf (snapshots));
    ASSERT_FALSE (snapshot.empty());

    for (const auto& c : cases)
        EXPECT_EQ (snapshots.getChildFile (c.name).getChildFile ("data").exists(), ! c.removed) << c.name;
    EXPECT_FALSE (link.existsAsFile() || link.isSymbolicLink());
    EXPECT_TRUE (elsewhere.getChildFile ("kept").existsAsFile());
    removeProfileSnapshot (snapshot);
}

// A copy costs its size before the page shows and on the disk the host
// records to: none is made of a profile past its bound.
TEST (ProfileSnapshot, NoCopyIsMadeOfAProfilePastItsBound)
{
    TemporaryHome home;
    const auto profile = home.getFolder().getChildFile ("profile");
    ASSERT_TRUE (write (profile.getChildFile ("cache/CacheStorage/records/large"), ""));
    ASSERT_EQ (::truncate (pathOf (profile.getChildFile ("cache/CacheStorage/records/large")).c_str(), (off_t) largestSnapshotBytes + 1), 0);
    const auto snapshots = home.getFolder().getChildFile ("snapshots");

    EXPECT_EQ (makeProfileSnapshot (pathOf (profile), pathOf (snapshots)), "");
    EXPECT_EQ (snapshots.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The engine's own HTTP cache does not count: it is not copied.
    ASSERT_TRUE (profile.getChildFile ("cache/WebKitCache").createDirectory());
    ASSERT_TRUE (profile.getChildFile ("cache/CacheStorage/records/large").moveFileTo (profile.getChildFile ("cache/WebKitCache/large")));
    const auto snapshot = makeProfileSnapshot (pathOf (profile), pathOf (snapshots));
    EXPECT_NE (snapshot, "");
    removeProfileSnapshot (snapshot);
}
