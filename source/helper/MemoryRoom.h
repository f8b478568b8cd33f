#pragma once

#include <string>

/** Whether the machine has room to keep a web process that shows nothing,
    for an editor that may open again: at least 1 GiB available, and an
    eighth of all memory. From the text of /proc/meminfo.
*/
bool hasRoomToKeepWebProcess (const std::string& meminfo);
