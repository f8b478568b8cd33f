/*
 * Decides by trial whether sandboxed web processes can start here, and moves the cache folder this
 * process and its children see. The trial checks both programs, then runs a harmless command in
 * the namespaces.
 */
#include "WebProcessSandbox.h"

#include <glib.h>
#include <unistd.h>

namespace
{
    // Where the engine looks for them: it is built with these paths.
    constexpr const char* bubblewrap = "/usr/bin/bwrap";
    constexpr const char* dbusProxy = "/usr/bin/xdg-dbus-proxy";
}

bool canSandboxWebProcesses (std::string& why)
{
    for (const auto* program : { bubblewrap, dbusProxy })
    {
        if (::access (program, X_OK) != 0)
        {
            why = std::string (program) + " is not installed";
            return false;
        }
    }

    // The namespaces the engine asks for; a few milliseconds once per helper.
    const gchar* probe[] = { bubblewrap, "--ro-bind", "/", "/", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                             "--unshare-user-try", "--unshare-cgroup-try", "--die-with-parent", "--", "/bin/true", nullptr };
    // Read after a successful spawn alone: ran is tested first, since a program that did not start
    // leaves no exit status.
    gint status = -1;
    gchar* errors = nullptr;
    const auto ran = g_spawn_sync (nullptr, const_cast<gchar**> (probe), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                                   nullptr, &errors, &status, nullptr);
    const auto worked = ran && g_spawn_check_wait_status (status, nullptr);

    if (! worked)
    {
        why = "bubblewrap cannot make its namespaces here";
        if (errors != nullptr && *errors != '\0')
            why += std::string (" (") + g_strchomp (errors) + ")";
    }

    g_free (errors);
    return worked;
}

// Call this before keepWebProcessesToTheirOwnCache: afterwards the variable names the engine's
// folder, not the user's.
std::string userCacheFolder()
{
    const auto* configured = g_getenv ("XDG_CACHE_HOME");
    return configured != nullptr && *configured != '\0' ? std::string (configured) : std::string (g_get_home_dir()) + "/.cache";
}

void keepWebProcessesToTheirOwnCache (const std::string& userCache)
{
    const auto own = userCache + "/Kelo/WebEngine";
    g_mkdir_with_parents (own.c_str(), 0700);
    // Child processes inherit the variable; TRUE replaces a value that is already set.
    g_setenv ("XDG_CACHE_HOME", own.c_str(), TRUE);
}
