// What of a drop is handed to the page: the dropped regular files only.
#include <gtest/gtest.h>
#include "support/TemporaryHome.h"
#include "webview/DroppedFiles.h"

TEST (DroppedFiles, OnlyRegularFilesByAbsolutePath)
{
    TemporaryHome home;
    const auto file = home.getFolder().getChildFile ("take.wav");
    ASSERT_TRUE (file.replaceWithText ("RIFF"));
    const auto folder = home.getFolder().getChildFile ("folder");
    ASSERT_TRUE (folder.createDirectory());

    // Five of the six entries must go: the folder, the missing file, the bare relative name, the
    // web address, and the path with a line break, which would split the line-based payload
    // checked below.
    const auto kept = droppedFilesForPage ({ file.getFullPathName(), folder.getFullPathName(),
                                             home.getFolder().getChildFile ("missing.wav").getFullPathName(),
                                             "take.wav", "https://example.com/x.wav", file.getFullPathName() + "\nsecond" });
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (kept[0], file);

    juce::StringArray many;
    for (int i = 0; i < 100; ++i)
        many.add (file.getFullPathName());
    // Repeats of one path are not merged; the list is simply cut at 64 entries.
    EXPECT_EQ (droppedFilesForPage (many).size(), 64);

    // The payload is the origin, the drop position and the file's URL, one to a line.
    const auto payload = dropFilesPayload ("http://localhost:47813", { 10, 20 }, kept);
    EXPECT_EQ (payload, "http://localhost:47813\n10 20\n" + juce::URL (file).toString (false));
}
