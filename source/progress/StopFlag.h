#pragma once

#include <atomic>

/** Set when the job a step runs for should end as soon as it can (the
    plug-in is going away). A step looks at it between blocks.
*/
using StopFlag = std::atomic<bool>;

/** A flag that is never set, for steps run outside a job. */
inline const StopFlag& neverStop()
{
    static const StopFlag never { false };
    return never;
}
