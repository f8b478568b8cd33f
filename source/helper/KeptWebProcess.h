#pragma once

typedef struct _WebKitWebView WebKitWebView;

/** The web process of the last page that closed, kept for the next editor.

    When the last view goes, a view that is never shown and never loads
    anything is made beside it, so that the web engine keeps its web process
    (a new one takes about a quarter of a second to start, and more on a busy
    machine). The next view is made in it, and the keeper goes: a page never
    outlives its editor, only the process it ran in does. It is kept while
    the helper lives (the plug-in ends a helper without views after a while),
    and let go at once when memory runs short.
*/
namespace KeptWebProcess
{
    /** Keeps the web process of the view that is about to close, when the
        machine has room for it (MemoryRoom.h).
    */
    void keepFor (WebKitWebView* closing);

    /** The view whose web process a new view may share, or nullptr. */
    WebKitWebView* get();

    /** Lets it go: the web engine ends the process once no page uses it. */
    void release();

    /** Listens for the system's warnings of low memory, and lets it go on each. */
    void releaseWhenMemoryRunsShort();
}
