#pragma once

#include <juce_graphics/juce_graphics.h>

/** Top-level windows of other programs on the test display. */
struct X11WindowInfo
{
    unsigned long id = 0;
    juce::Rectangle<int> bounds;
};

/** The first shown top-level window with exactly this title, waiting for it to appear. */
X11WindowInfo waitForWindowNamed (const juce::String& title, int timeoutMs);

/** Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW). */
void requestWindowClose (unsigned long windowId);

/** Creates the atoms a window manager would have created, so that programs
    started afterwards on a bare X server understand WM_DELETE_WINDOW. Keeps a
    connection open for the rest of the test run.
*/
void internWindowManagerAtoms();

/** A window of the test's own that embeds another program's window the way an
    XEmbed embedder does (reparented into it and shown), on a connection of
    its own: a host's window holding an editor.
*/
class EmbedderWindow
{
public:
    explicit EmbedderWindow (unsigned long client);
    ~EmbedderWindow();

    /** Destroys the window, and with it the embedded one, as a host that
        closes its window before the editor in it does.
    */
    void destroy();

private:
    JUCE_DECLARE_NON_COPYABLE (EmbedderWindow)

    struct _XDisplay* display = nullptr;
    unsigned long window = 0;
};
