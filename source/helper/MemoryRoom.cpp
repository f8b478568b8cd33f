/*
 * Weighs the MemAvailable and MemTotal lines of meminfo text against each other in KiB; a missing
 * line counts as -1, and so as no room.
 */
#include "MemoryRoom.h"

#include <cstdlib>

namespace
{
    // A line's value in KiB, or -1 when the line is missing.
    long long meminfoKiB (const std::string& meminfo, const std::string& key)
    {
        // The added newline lets a key on the first line match too.
        const auto text = "\n" + meminfo;
        const auto at = text.find ("\n" + key + ":");
        return at == std::string::npos ? -1 : std::atoll (text.c_str() + at + key.size() + 2);
    }
}

bool hasRoomToKeepWebProcess (const std::string& meminfo)
{
    const auto available = meminfoKiB (meminfo, "MemAvailable");
    const auto total = meminfoKiB (meminfo, "MemTotal");
    return total > 0 && available >= (1ll << 20) && available >= total / 8;
}
