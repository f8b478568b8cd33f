// When a view takes back the focus it lost: only to the window manager's
// answer to a click in the page, never from a host or a program the user
// went to.
#include <gtest/gtest.h>
#include "helper/ClickFocus.h"

struct ClickFocusCase { int64_t msSincePress; bool tookBackAlready, pointerInView, focusInOurTopLevel, takesBack; };

TEST (ClickFocus, TheFocusComesBackOnlyAfterAClickInThePage)
{
    const ClickFocusCase cases[] = {
        { 5,    false, true,  true,  true  },   // the window manager focused the host's window for our click
        { 1000, false, true,  true,  true  },
        { 1001, false, true,  true,  false },   // long after the press: the host took it
        { -1,   false, true,  true,  false },   // no press in the page at all
        { 5,    true,  true,  true,  false },   // once for a press: no fight with a host that insists
        { 5,    false, false, true,  false },   // the pointer went: the user clicked into the host
        { 5,    false, true,  false, false },   // another top-level window: the user went to another program
    };

    for (const auto& c : cases)
    {
        FocusLoss loss;
        loss.msSincePressInView = c.msSincePress;
        loss.pressTookFocusBackAlready = c.tookBackAlready;
        loss.pointerInView = c.pointerInView;
        loss.focusInOurTopLevel = c.focusInOurTopLevel;
        EXPECT_EQ (takesFocusBack (loss), c.takesBack) << c.msSincePress << " " << c.tookBackAlready << c.pointerInView << c.focusInOurTopLevel;
    }
}
