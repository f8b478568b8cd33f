/*
 * Runs boundedEditorScale over a table of asked and expected scales: values inside the range,
 * values just outside it, zeros, negatives, infinities, NaN and the float's extremes.
 */
#include <gtest/gtest.h>
#include "editor/EditorScale.h"

#include <limits>

// A scale a display has is kept; any other is read as 1.
TEST (EditorScale, KeepsTheScalesOfDisplaysAndReadsAnyOtherAsOne)
{
    struct ScaleCase
    {
        float asked, drawnAt;
    };

    const auto infinity = std::numeric_limits<float>::infinity();
    // 0.5 and 4 are kept while 0.49 and 4.01 are not, so both ends belong to the range.
    const ScaleCase cases[] = {
        { 1.0f,       1.0f  },
        { 0.5f,       0.5f  },
        { 1.25f,      1.25f },
        { 2.0f,       2.0f  },
        { 4.0f,       4.0f  },
        { 0.49f,      1.0f  },
        { 4.01f,      1.0f  },
        { 20.0f,      1.0f  },
        { 100.0f,     1.0f  },
        { 1.0e6f,     1.0f  },
        { 0.0f,       1.0f  },
        { -0.0f,      1.0f  },
        { -1.0f,      1.0f  },
        { -2.0f,      1.0f  },
        { 1.0e-30f,   1.0f  },
        { infinity,   1.0f  },
        { -infinity,  1.0f  },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f },
        { std::numeric_limits<float>::max(),       1.0f },
        { std::numeric_limits<float>::denorm_min(), 1.0f },
    };

    // Compared exactly, as a kept scale must come back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ (boundedEditorScale (c.asked), c.drawnAt) << c.asked;
}
