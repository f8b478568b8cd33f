#include "KeptWebProcess.h"
#include "MemoryRoom.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

namespace
{
    WebKitWebView* keeper = nullptr;

    std::string readMeminfo()
    {
        std::ifstream file ("/proc/meminfo");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void onLowMemory (GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer)
    {
        KeptWebProcess::release();
    }
}

void KeptWebProcess::keepFor (WebKitWebView* closing)
{
    release();

    if (closing == nullptr || ! hasRoomToKeepWebProcess (readMeminfo()))
        return;

    // A view made related to another is made in its web process, and holds
    // it there as long as it lives; this one never loads a page of its own.
    keeper = WEBKIT_WEB_VIEW (g_object_ref_sink (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", closing, nullptr)));
}

WebKitWebView* KeptWebProcess::get()
{
    return keeper;
}

void KeptWebProcess::release()
{
    if (keeper == nullptr)
        return;

    gtk_widget_destroy (GTK_WIDGET (keeper));
    g_object_unref (keeper);
    keeper = nullptr;
}

void KeptWebProcess::releaseWhenMemoryRunsShort()
{
    // Kept for the life of the helper: the monitor says nothing without a signal.
    auto* monitor = g_memory_monitor_dup_default();
    g_signal_connect (monitor, "low-memory-warning", G_CALLBACK (onLowMemory), nullptr);
}
