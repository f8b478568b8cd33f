// A second process's copy of the browser data: made from whatever the
// profile folder holds, without following links or blocking, and the copies
// of processes that are gone removed, nothing else.
#include <gtest/gtest.h>
#include "support/TemporaryHome.h"
#include "webview/helper/ProfileSnapshot.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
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
