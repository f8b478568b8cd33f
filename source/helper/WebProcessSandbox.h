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

/** The user's cache folder as GLib finds it (XDG_CACHE_HOME, else ~/.cache),
    read from the environment: GLib keeps its first answer.
*/
std::string userCacheFolder();

/** The engine binds the cache folder it finds, whole and writable, into every
    web process: the caches of all the user's programs. It is pointed instead
    at a folder of its own inside the user's, made here. To be called before
    anything in this process asks GLib for the cache folder.
*/
void keepWebProcessesToTheirOwnCache (const std::string& userCache);
