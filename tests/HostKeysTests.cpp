// Keys the page did not take, as the helper reports them, and the guard that
// hands each on to the host only once.
#include <gtest/gtest.h>
#include "webview/HostKeys.h"

TEST (HostKeys, ReadsOnlyWellFormedKeyReports)
{
    struct Case { const char* payload; bool valid; };
    const Case cases[] = {
        { "press 65 0 12345",             true  },
        { "release 65 4 4294967295",      true  },
        { "press 255 32767 0",            true  },
        { "press 7 0 1",                  false },   // below the smallest keycode X gives
        { "press 256 0 1",                false },
        { "press 65 32768 1",             false },   // not core modifier or group bits
        { "press 65 0 4294967296",        false },   // past a 32-bit X time
        { "press 65 -1 1",                false },
        { "hold 65 0 1",                  false },
        { "press 65 0",                   false },
        { "press 65 0 1 extra",           false },
        { "press 0x41 0 1",               false },
        { "",                             false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readUnhandledKey (c.payload).has_value(), c.valid) << c.payload;

    const auto key = readUnhandledKey ("release 65 5 777");
    ASSERT_TRUE (key.has_value());
    EXPECT_EQ (*key, (UnhandledKey { false, 65, 5, 777 }));
}

TEST (HostKeys, AKeyThatComesBackIsHandedOnOnce)
{
    RecentlyForwardedKeys forwarded;
    const UnhandledKey space { true, 65, 0, 1000 };

    EXPECT_TRUE (forwarded.isNew (space));
    EXPECT_FALSE (forwarded.isNew (space)) << "the host gave our own key back";
    EXPECT_TRUE (forwarded.isNew ({ false, 65, 0, 1000 })) << "its release is another event";
    EXPECT_TRUE (forwarded.isNew ({ true, 65, 0, 1200 })) << "the next press of the same key";

    // A held key repeats with new times; after many others, an old event counts as new again.
    for (unsigned long time = 2000; time < 2100; ++time)
        EXPECT_TRUE (forwarded.isNew ({ true, 40, 0, time }));
    EXPECT_TRUE (forwarded.isNew (space));
}
