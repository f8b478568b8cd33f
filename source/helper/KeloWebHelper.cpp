// Kelo's web helper: runs GTK 3 and WebKitGTK in a process of its own, so that
// neither ever loads into a host. It shows one web view per editor inside a
// GtkPlug that the editor embeds (XEmbed), and talks to the plug-in over
// standard input and output in the frames of HelperProtocol.h.
//
// Usage: KeloWebHelper <browser data folder>

#include "webview/HelperProtocol.h"
#include "HelperDrags.h"
#include "HelperKeys.h"
#include "HelperViews.h"
#include "KeptWebProcess.h"
#include "NavigationPolicy.h"
#include "PageLoading.h"
#include "ProfileSnapshot.h"
#include "WebProcessSandbox.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace WebHelper;

namespace
{
    std::string incoming;

    struct Confirmation
    {
        uint32_t viewId;
        std::string number;
    };

    // Tells the plug-in how a script it wants confirmed ended: it evaluated to
    // true (the page took what it was handed), or it did not (no listener,
    // another document, an error, a web process that died).
    void onConfirmedScriptFinished (GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Confirmation> confirmation (static_cast<Confirmation*> (data));
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
        const auto taken = value != nullptr && jsc_value_is_boolean (value) && jsc_value_to_boolean (value);

        send (confirmation->viewId, taken ? HelperProtocol::scriptRan : HelperProtocol::scriptDeclined, confirmation->number);

        if (value != nullptr)
            g_object_unref (value);
        if (error != nullptr)
            g_error_free (error);
    }

    void handle (const HelperProtocol::Frame& frame)
    {
        if (frame.command == HelperProtocol::quit)
        {
            gtk_main_quit();
            return;
        }

        if (frame.command == HelperProtocol::releaseKept)
        {
            KeptWebProcess::release();
            return;
        }

        if (frame.command == HelperProtocol::createView)
        {
            createView (frame.viewId, frame.payload);
            return;
        }

        const auto found = views.find (frame.viewId);
        if (found == views.end())
            return;

        auto& view = *found->second;

        // A host that destroyed its window before closing the editor took the
        // plug and the web view with it (freed: touching them ends the helper
        // or worse), and the plug-in keeps sending until it hears the editor
        // closed. Such a view only closes; what the plug-in waits for an answer
        // to fails as it would have in a view that is there: the script is
        // declined, the drag given up.
        if (view.widgetsDestroyed && frame.command != HelperProtocol::destroyView)
        {
            const auto split = frame.payload.find ('\n');
            if (frame.command == HelperProtocol::evaluateAndConfirm && split != std::string::npos)
                send (view.id, HelperProtocol::scriptDeclined, frame.payload.substr (0, split));
            else if (frame.command == HelperProtocol::startDrag)
                send (view.id, HelperProtocol::dragEnded, "given-up");
            return;
        }

        switch (frame.command)
        {
            case HelperProtocol::navigate:
                cancelRetry (view);
                view.failedAddress.clear();
                view.failedInARow = 0;
                if (! g_str_has_prefix (frame.payload.c_str(), "about:"))
                    view.ownAddress = frame.payload;
                webkit_web_view_load_uri (view.web, frame.payload.c_str());
                break;
            case HelperProtocol::evaluate:
                webkit_web_view_evaluate_javascript (view.web, frame.payload.c_str(), (gssize) frame.payload.size(),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
                break;
            case HelperProtocol::evaluateAndConfirm:
            {
                const auto split = frame.payload.find ('\n');
                if (split == std::string::npos)
                    break;

                const auto script = frame.payload.substr (split + 1);
                webkit_web_view_evaluate_javascript (view.web, script.c_str(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                                     onConfirmedScriptFinished,
                                                     new Confirmation { view.id, frame.payload.substr (0, split) });
                break;
            }
            case HelperProtocol::startDrag:
                startDrag (view, frame.payload);
                break;
            case HelperProtocol::dropFiles:
                dropFiles (view, frame.payload);
                break;
            case HelperProtocol::setZoom:
            {
                const auto zoom = g_ascii_strtod (frame.payload.c_str(), nullptr);
                if (zoom >= 0.25 && zoom <= 8.0)
                    webkit_web_view_set_zoom_level (view.web, zoom / fontResolutionZoom());
                break;
            }
            case HelperProtocol::destroyView:
                destroyView (frame.viewId);
                break;
            default:
                break;
        }
    }

    gboolean onInput (gint fd, GIOCondition condition, gpointer)
    {
        char buffer[65536];
        const auto got = ::read (fd, buffer, sizeof (buffer));

        if (got <= 0 || (condition & (G_IO_HUP | G_IO_ERR)) != 0)
        {
            if (got <= 0)
            {
                gtk_main_quit();   // the plug-in is gone
                return G_SOURCE_REMOVE;
            }
        }

        incoming.append (buffer, (size_t) got);
        HelperProtocol::Frame frame;

        for (;;)
        {
            const auto state = HelperProtocol::readFrame (incoming, frame);

            if (state == HelperProtocol::FrameState::broken)
            {
                gtk_main_quit();   // the plug-in's side of the pipe cannot be trusted any more
                return G_SOURCE_REMOVE;
            }

            if (state == HelperProtocol::FrameState::incomplete)
                break;

            handle (frame);
        }

        return G_SOURCE_CONTINUE;
    }

    gboolean onTerminate (gpointer)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    std::string profileSnapshot;   // this process's copy of the shared data, when another holds it

    // Browser data kept in a folder: cookies, storage, the pages' service
    // workers and their caches. A site may keep at most 2 % of the volume,
    // all sites together 5 %; the engine refuses what goes past.
    WebKitWebContext* makeContextWithData (const std::string& folder)
    {
        const auto cache = folder + "/cache";
        auto* manager = webkit_website_data_manager_new ("base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(),
                                                         "origin-storage-ratio", 0.02, "total-storage-ratio", 0.05, nullptr);
        auto* result = webkit_web_context_new_with_website_data_manager (manager);
        const auto cookies = folder + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage (webkit_website_data_manager_get_cookie_manager (manager),
                                                      cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_object_unref (manager);
        return result;
    }

    // The shared browser data, written by one helper at a time (the one that
    // holds its lock). A second helper at the same time (another host
    // process) works on a copy of it, so that two engines never write one
    // profile; without a copy, on a private profile kept in memory.
    WebKitWebContext* makeContext (const std::string& dataFolder, const std::string& userCache)
    {
        g_mkdir_with_parents (dataFolder.c_str(), 0700);
        const auto lockPath = dataFolder + "/.lock";
        const auto lock = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (lock >= 0 && ::flock (lock, LOCK_EX | LOCK_NB) == 0)
            return makeContextWithData (dataFolder);   // the lock is held until this process ends

        if (lock >= 0)
            ::close (lock);

        profileSnapshot = makeProfileSnapshot (dataFolder, userCache + "/Kelo/WebView-snapshots");
        return profileSnapshot.empty() ? webkit_web_context_new_ephemeral() : makeContextWithData (profileSnapshot);
    }
}

int main (int argc, char** argv)
{
    // Ends with the process that started us, even if that one is killed.
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 0;

    // Our own process group, so that the web engine's processes end with us.
    ::setpgid (0, 0);
    ::signal (SIGPIPE, SIG_IGN);

    // The web processes get a cache folder of their own, not the user's.
    const auto userCache = userCacheFolder();
    keepWebProcessesToTheirOwnCache (userCache);

    gtk_init (&argc, &argv);

    // An X error outside GDK's own traps ends a GTK program at once, and the
    // windows we talk to belong to others: an editor's window can be gone
    // (a host closed it) between our request and its answer. One trap that
    // is never popped takes every error no inner trap takes; GDK's own traps
    // inside it still see theirs.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    const std::string dataFolder = argc > 1 ? argv[1] : std::string (g_get_user_config_dir()) + "/Kelo/WebView";
    developerTools = g_strcmp0 (g_getenv ("KELO_DEVELOPER_TOOLS"), "1") == 0;
    context = makeContext (dataFolder, userCache);

    // Pages, and the foreign frames inside them, run in web processes that
    // see none of the user's files; said once where that cannot be had.
    std::string noSandboxBecause;
    if (canSandboxWebProcesses (noSandboxBecause))
        webkit_web_context_set_sandbox_enabled (context, TRUE);
    else
        std::fprintf (stderr, "Kelo: web pages run without the web engine's sandbox: %s\n", noSandboxBecause.c_str());

    // The engine's own switch, which whoever started the host may have set.
    if (const auto* off = g_getenv ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off != nullptr && *off != '\0')
        std::fprintf (stderr, "Kelo: web pages may run without the web engine's sandbox: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set\n");

    g_signal_connect (context, "download-started", G_CALLBACK (onDownloadStarted), nullptr);

    static const GtkTargetEntry uriTarget = { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    dragTargets = gtk_target_list_new (&uriTarget, 1);

    KeptWebProcess::releaseWhenMemoryRunsShort();
    g_unix_fd_add (STDIN_FILENO, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_unix_signal_add (SIGTERM, onTerminate, nullptr);
    g_unix_signal_add (SIGINT, onTerminate, nullptr);

    gtk_main();

    while (! views.empty())
        destroyView (views.begin()->first);
    KeptWebProcess::release();

    // Take the web engine's processes with us, and this process's copy of the data.
    ::signal (SIGTERM, SIG_IGN);
    ::kill (0, SIGTERM);
    removeProfileSnapshot (profileSnapshot);
    return 0;
}
