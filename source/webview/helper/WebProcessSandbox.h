#pragma once

#include <string>

/** Whether the web engine can start its web processes in its sandbox here.

    The engine starts each web process through bubblewrap, in namespaces of
    its own that see only what the page needs, and talks to the desktop's
    buses through xdg-dbus-proxy. Inside a host that is itself sandboxed (a
    container without user namespaces), bubblewrap cannot make them, and a
    sandboxed engine would fail every page: there the pages run without it.
    When the answer is no, why names the reason.
*/
bool canSandboxWebProcesses (std::string& why);
