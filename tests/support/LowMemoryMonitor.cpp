// The system's low-memory monitor, as a desktop runs it on its system bus, in
// a process of its own on a private bus: it starts that bus, owns the
// monitor's name on it, then writes the bus's address, its own process id and
// the bus's, a line each, to the file it is given, and sends a low-memory
// warning (the most urgent level) on each SIGUSR1.
// Ends on SIGTERM or SIGINT, with its bus; and so when the program that
// started it ends, however it ends (a test killed half-way).
//
// Usage: kelo_low_memory_monitor <file for the bus's address and the process ids>
#include <gio/gio.h>
#include <glib-unix.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr auto monitorName = "org.freedesktop.LowMemoryMonitor";
    constexpr auto monitorPath = "/org/freedesktop/LowMemoryMonitor";

    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;

    gboolean warn (gpointer)
    {
        if (connection != nullptr)
            g_dbus_connection_emit_signal (connection, nullptr, monitorPath, monitorName, "LowMemoryWarning",
                                           g_variant_new ("(y)", (guchar) 255), nullptr);
        return G_SOURCE_CONTINUE;
    }

    gboolean end (gpointer)
    {
        g_main_loop_quit (loop);
        return G_SOURCE_REMOVE;
    }

    // In the bus's process before it runs: it ends with the monitor, also
    // when the monitor is killed and cannot end it.
    void endWithMonitor (gpointer monitor)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != (pid_t) GPOINTER_TO_INT (monitor))
            ::_exit (1);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 1;

    const char* daemon[] = { "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr };
    GPid bus = 0;
    gint busOutput = -1;
    GError* error = nullptr;

    // Our own child, not one handed to init, so that it can end with us.
    if (! g_spawn_async_with_pipes (nullptr, const_cast<char**> (daemon), nullptr,
                                    (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                    endWithMonitor, GINT_TO_POINTER (::getpid()), &bus, nullptr, &busOutput, nullptr, &error))
    {
        std::fprintf (stderr, "no dbus-daemon: %s\n", error->message);
        return 1;
    }

    std::string address;
    for (char c = 0; ::read (busOutput, &c, 1) == 1 && c != '\n';)
        address += c;

    connection = g_dbus_connection_new_for_address_sync (address.c_str(),
                                                         (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                         nullptr, nullptr, &error);
    GVariant* reply = connection == nullptr ? nullptr
                    : g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "RequestName", g_variant_new ("(su)", monitorName, 4u /* do not queue */),
                                                   G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 outcome = 0;
    if (reply != nullptr)
    {
        g_variant_get (reply, "(u)", &outcome);
        g_variant_unref (reply);
    }

    if (outcome != 1 /* primary owner */)
    {
        std::fprintf (stderr, "the monitor's name could not be owned on %s\n", address.c_str());
        ::kill (bus, SIGTERM);
        return 1;
    }

    // Ready for the first warning before anyone can know whom to send it to.
    loop = g_main_loop_new (nullptr, FALSE);
    g_unix_signal_add (SIGUSR1, warn, nullptr);
    g_unix_signal_add (SIGTERM, end, nullptr);
    g_unix_signal_add (SIGINT, end, nullptr);

    // Written whole (through a file renamed into place): the reader waits for it.
    const auto written = address + "\n" + std::to_string (::getpid()) + "\n" + std::to_string (bus) + "\n";
    if (! g_file_set_contents (argv[1], written.c_str(), -1, &error))
    {
        ::kill (bus, SIGTERM);
        return 1;
    }

    g_main_loop_run (loop);

    g_object_unref (connection);
    ::kill (bus, SIGTERM);
    ::waitpid (bus, nullptr, 0);
    g_spawn_close_pid (bus);
    return 0;
}
