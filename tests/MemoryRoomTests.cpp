// When the web helper may keep a web process that shows nothing for an
// editor that may open again: only where memory is plentiful.
#include <gtest/gtest.h>
#include "helper/MemoryRoom.h"

struct MemoryRoomCase { const char* meminfo; bool keep; };

TEST (MemoryRoom, AWebProcessIsKeptOnlyWhereMemoryIsPlentiful)
{
    const MemoryRoomCase cases[] = {
        { "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   12000000 kB\n", true  },
        { "MemTotal:       24000000 kB\nMemAvailable:    2900000 kB\n",                              false },   // under an eighth
        { "MemTotal:       24000000 kB\nMemAvailable:    3000000 kB\n",                              true  },   // an eighth
        { "MemTotal:        4000000 kB\nMemAvailable:    1000000 kB\n",                              false },   // under 1 GiB
        { "MemTotal:        4000000 kB\nMemAvailable:    1048576 kB\n",                              true  },
        { "MemTotal:       24000000 kB\nMemFree:        12000000 kB\n",                              false },   // no MemAvailable: unknown
        { "MemAvailable:   12000000 kB\n",                                                           false },
        { "",                                                                                        false },
        { "XMemAvailable:  12000000 kB\nMemTotal:       24000000 kB\n",                              false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasRoomToKeepWebProcess (c.meminfo), c.keep) << c.meminfo;
}
