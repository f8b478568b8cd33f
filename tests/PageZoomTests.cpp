// The page's zoom steps and the zoom kept for the next editor.
#include <gtest/gtest.h>
#include "support/TemporaryHome.h"
#include "webview/PageZoom.h"
#include "webview/DesktopScale.h"
#include "support/Sanitizers.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Reads the saved zoom in a child with an alarm and little memory: a read
    // that blocks or runs out of memory fails the test instead of hanging it.
    // True when the child read 1 and came back.
    bool readsDefaultZoomInChild (const juce::File& folder)
    {
        const auto child = ::fork();

        if (child == 0)
        {
            ::alarm (10);

            // A sanitizer maps memory of its own as it goes.
            if (! (builtWithAddressSanitizer || builtWithThreadSanitizer))
            {
                const rlimit limit { (rlim_t) 1 << 30, (rlim_t) 1 << 30 };
                ::setrlimit (RLIMIT_DATA, &limit);
            }

            try
            {
                ::_exit (readSavedPageZoom (folder) == 1.0 ? 0 : 1);
            }
            catch (...)
            {
                ::_exit (2);
            }
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
}

TEST (PageZoom, StepsBetweenHalfAndDoubleSize)
{
    struct Case { double from; ZoomStep step; double to; };
    const Case cases[] = {
        { 1.0,  ZoomStep::in,    1.1  },
        { 1.0,  ZoomStep::out,   0.9  },
        { 2.0,  ZoomStep::in,    2.0  },
        { 0.5,  ZoomStep::out,   0.5  },
        { 1.75, ZoomStep::reset, 1.0  },
        { 1.3,  ZoomStep::in,    1.5  },   // between steps: the next one up
        { 1.3,  ZoomStep::out,   1.25 },
        { 9.0,  ZoomStep::out,   2.0  },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (nextPageZoom (c.from, c.step), c.to) << c.from;

    EXPECT_FALSE (readZoomStep ("sideways").has_value());
}

TEST (PageZoom, KeptInTheSettingsFolderAndReadWithCare)
{
    TemporaryHome home;
    const auto folder = home.getFolder().getChildFile ("settings");

    EXPECT_DOUBLE_EQ (readSavedPageZoom (folder), 1.0) << "nothing saved";
    savePageZoom (folder, 1.25);
    EXPECT_DOUBLE_EQ (readSavedPageZoom (folder), 1.25);

    for (const auto* stored : { "7", "-1", "abc", "0.1", "1e3", "" })
    {
        folder.getChildFile ("PageZoom.txt").replaceWithText (stored);
        EXPECT_DOUBLE_EQ (readSavedPageZoom (folder), 1.0) << stored;
    }

    EXPECT_DOUBLE_EQ (shownPageZoom (0.9, 2.0), 1.8);
    EXPECT_DOUBLE_EQ (shownPageZoom (1.0, 0.0), 1.0);
}

// Whatever is put in the zoom file's place, the editor opens at 100 %.
TEST (PageZoom, ASavedZoomThatIsNoSmallFileIsIgnoredWithoutWaiting)
{
    TemporaryHome home;
    const auto folder = home.getFolder().getChildFile ("settings");
    const auto zoomFile = folder.getChildFile ("PageZoom.txt");

    struct Case { const char* what; std::function<bool()> make; };
    const Case cases[] = {
        { "a FIFO no one writes to", [&] { return ::mkfifo (zoomFile.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "a link to /dev/zero",     [&] { return juce::File ("/dev/zero").createSymbolicLink (zoomFile, true); } },
        { "a link to /dev/urandom",  [&] { return juce::File ("/dev/urandom").createSymbolicLink (zoomFile, true); } },
        { "a sparse file of 8 GiB",  [&] { return zoomFile.create().wasOk() && ::truncate (zoomFile.getFullPathName().toRawUTF8(), (off_t) 8 << 30) == 0; } },
        { "1.25 and then 8 KiB",     [&] { return zoomFile.replaceWithText ("1.25" + juce::String::repeatedString (" ", 8192)); } },
        { "a folder",                [&] { return zoomFile.createDirectory().wasOk(); } },
    };

    for (const auto& c : cases)
    {
        folder.deleteRecursively();
        folder.createDirectory();
        ASSERT_TRUE (c.make()) << c.what;
        EXPECT_TRUE (readsDefaultZoomInChild (folder)) << c.what;
    }

    // A link to a small regular file is a saved zoom like any other.
    folder.deleteRecursively();
    folder.createDirectory();
    const auto elsewhere = writeTextFile (home.getFolder().getChildFile ("zoom"), "1.5");
    ASSERT_TRUE (elsewhere.createSymbolicLink (zoomFile, true));
    EXPECT_DOUBLE_EQ (readSavedPageZoom (folder), 1.5);
}

TEST (DesktopScale, FollowsGdkScaleThenTheFontResolution)
{
    struct Case { const char* gdkScale; const char* resources; double scale; };
    const Case cases[] = {
        { "",    "",                                   1.0  },
        { "",    "Xft.dpi:\t192\nXft.antialias:\t1\n", 2.0  },
        { "",    "Xcursor.size: 24\nXft.dpi: 144",      1.5  },
        { "",    "Xft.dpi: 72",                        1.0  },   // never smaller than the page's own size
        { "",    "Xft.dpi: lots",                      1.0  },
        { "2",   "Xft.dpi: 144",                       2.0  },   // GDK_SCALE first, as GTK does
        { "1",   "Xft.dpi: 192",                       1.0  },
        { "abc", "Xft.dpi: 192",                       2.0  },
        { "99",  "",                                   8.0  },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (desktopScaleFrom (c.gdkScale, c.resources), c.scale) << c.gdkScale << " / " << c.resources;
}
