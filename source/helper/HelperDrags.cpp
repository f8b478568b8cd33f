#include "HelperDrags.h"
#include "ScriptText.h"
#include "webview/HelperProtocol.h"

#include <cstdio>
#include <sys/stat.h>
#include <glib/gstdio.h>

namespace
{
    using namespace WebHelper;

    std::string dragUri;

    // Marks on a drag's context: a drag the plug-in asked for (the page's own
    // drags inside the view are the engine's), and one that was given up.
    constexpr auto askedForKey = "kelo-drag-asked-for";
    constexpr auto givenUpKey = "kelo-drag-given-up";

    // Files the user dropped on the editor reach the page as a browser hands
    // them over: File objects in a "drop" at the point of the drop, while the
    // page is of the editor's origin. Only the dropped regular files are read,
    // up to a total that a page can be handed at once. Reads files: called
    // off the main thread.
    std::string dropScript (const std::string& payload)
    {
        constexpr gsize mostBytes = 128u << 20;
        gchar** lines = g_strsplit (payload.c_str(), "\n", -1);
        const auto count = g_strv_length (lines);

        if (count < 3)
        {
            g_strfreev (lines);
            return {};
        }

        int x = 0, y = 0;
        std::sscanf (lines[1], "%d %d", &x, &y);
        std::string files;
        gsize total = 0;

        for (auto i = 2u; i < count; ++i)
        {
            gchar* path = g_filename_from_uri (lines[i], nullptr, nullptr);
            gchar* contents = nullptr;
            gsize length = 0;
            GStatBuf status {};

            if (path != nullptr && g_stat (path, &status) == 0 && S_ISREG (status.st_mode)
                && total + (gsize) status.st_size <= mostBytes && g_file_get_contents (path, &contents, &length, nullptr)
                && total + length <= mostBytes)
            {
                total += length;
                gchar* name = g_filename_display_basename (path);
                gchar* contentType = g_content_type_guess (name, (const guchar*) contents, length, nullptr);
                gchar* mime = g_content_type_get_mime_type (contentType);
                gchar* data = g_base64_encode ((const guchar*) contents, length);
                files += std::string (files.empty() ? "" : ",") + "{name:" + quotedForScript (name)
                       + ",type:" + quotedForScript (mime != nullptr ? mime : "") + ",data:\"" + data + "\"}";
                g_free (data);
                g_free (mime);
                g_free (contentType);
                g_free (name);
            }

            g_free (contents);
            g_free (path);
        }

        const auto origin = quotedForScript (lines[0]);
        g_strfreev (lines);

        if (files.empty())
            return {};

        return "if (window.location.origin === " + origin + ") (function (x, y, files) {\n"
            "  var transfer = new DataTransfer();\n"
            "  files.forEach(function (f) {\n"
            "    var binary = atob(f.data), bytes = new Uint8Array(binary.length);\n"
            "    for (var i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);\n"
            "    transfer.items.add(new File([bytes], f.name, { type: f.type }));\n"
            "  });\n"
            "  var target = document.elementFromPoint(x, y) || document.body || document.documentElement;\n"
            "  ['dragenter', 'dragover', 'drop'].forEach(function (type) {\n"
            "    target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, composed: true,\n"
            "                                              dataTransfer: transfer, clientX: x, clientY: y }));\n"
            "  });\n"
            "})(" + std::to_string (x) + ", " + std::to_string (y) + ", [" + files + "]);";
    }

    struct DroppedFiles
    {
        uint32_t viewId = 0;
        std::string payload, script;
    };

    // Reading and encoding up to 128 MiB takes about a second: done on a
    // thread of its own, so that every page of this helper stays alive.
    void readDroppedFiles (GTask* task, gpointer, gpointer data, GCancellable*)
    {
        auto& drop = *static_cast<DroppedFiles*> (data);
        drop.script = dropScript (drop.payload);
        g_task_return_boolean (task, TRUE);
    }

    void onDroppedFilesRead (GObject*, GAsyncResult* result, gpointer)
    {
        const auto& drop = *static_cast<DroppedFiles*> (g_task_get_task_data (G_TASK (result)));
        const auto found = views.find (drop.viewId);

        // A drop read while the host destroyed the view's window has no page to reach.
        if (found != views.end() && ! found->second->widgetsDestroyed && ! drop.script.empty())
            webkit_web_view_evaluate_javascript (found->second->web, drop.script.c_str(), (gssize) drop.script.size(),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

namespace WebHelper
{
    void onDragDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer)
    {
        gchar* uris[] = { const_cast<gchar*> (dragUri.c_str()), nullptr };
        gtk_selection_data_set_uris (selection, uris);
    }

    // Without a compositor, what the drag's icon covered on its way across
    // the page is not drawn again until something else changes there: the
    // whole page is drawn again once the drag has ended, dropped or not.
    // The plug-in is told how a drag it asked for ended: dropped, unless GTK
    // said it failed (no target, Escape, a refusal) or the target finished
    // the drop saying it did not take it (XDND's finished status).
    void onDragEnded (GtkWidget* widget, GdkDragContext* context, gpointer data)
    {
        gtk_widget_queue_draw (widget);

        if (g_object_steal_data (G_OBJECT (context), askedForKey) == nullptr)
            return;

        const auto dropped = g_object_get_data (G_OBJECT (context), givenUpKey) == nullptr && gdk_drag_drop_succeeded (context);
        send (static_cast<View*> (data)->id, HelperProtocol::dragEnded, dropped ? "dropped" : "given-up");
    }

    // A drag given up flies its icon back to where it started, leaving a
    // trail of it on the page as it goes: it ends where it was given up.
    gboolean onDragFailed (GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer)
    {
        g_object_set_data (G_OBJECT (context), givenUpKey, GINT_TO_POINTER (1));
        return TRUE;
    }

    void dropFiles (const View& view, const std::string& payload)
    {
        auto* task = g_task_new (nullptr, nullptr, onDroppedFilesRead, nullptr);
        g_task_set_task_data (task, new DroppedFiles { view.id, payload, {} }, [] (gpointer data) { delete static_cast<DroppedFiles*> (data); });
        g_task_run_in_thread (task, readDroppedFiles);
        g_object_unref (task);
    }

    // The drag must come from this process: the mouse button that the user is
    // holding was pressed inside our web view, so our window owns the pointer.
    void startDrag (View& view, const std::string& uri)
    {
        dragUri = uri;
        auto* widget = GTK_WIDGET (view.web);
        auto* event = gtk_get_current_event();
        auto* context = gtk_drag_begin_with_coordinates (widget, dragTargets, GDK_ACTION_COPY, 1, event, -1, -1);
        if (event != nullptr)
            gdk_event_free (event);

        // Every drag asked for ends, also one GTK would not begin.
        if (context != nullptr)
            g_object_set_data (G_OBJECT (context), askedForKey, GINT_TO_POINTER (1));
        else
            send (view.id, HelperProtocol::dragEnded, "given-up");
    }
}
