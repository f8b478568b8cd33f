#pragma once

#include <cstdint>

/** What the helper knows when a view's plug has just lost the focus. */
struct FocusLoss
{
    int64_t msSincePressInView = -1;   // since the last mouse press in the page, -1 when there was none
    bool pressTookFocusBackAlready = false;
    bool pointerInView = false;
    bool focusInOurTopLevel = false;   // the focus is now on a window inside the top-level window the page is in
};

/** Whether the view takes the focus back, once for a press. A click in the
    page makes the window manager focus the host's top-level window, whose
    toolkit then keeps the focus on a window of its own; when the press and
    the release were both handled before that news came (a click with no
    time between them), nothing in the page asks for the focus again and the
    next keys go to the host. A focus that left for another top-level window
    (the user went to another program), or long after the press, or with the
    pointer elsewhere (the user clicked into the host), is let go.
*/
bool takesFocusBack (const FocusLoss& loss);
