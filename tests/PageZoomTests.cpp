// The page's zoom steps and the zoom kept for the next editor.
#include <gtest/gtest.h>
#include "support/TemporaryHome.h"
#include "webview/PageZoom.h"
#include "webview/DesktopScale.h"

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
