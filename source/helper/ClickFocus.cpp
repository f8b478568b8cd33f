#include "ClickFocus.h"

namespace
{
    // The window manager's answer to the press comes within a few of the
    // host's turns; a busy host (or one under a sanitizer) may take a while.
    constexpr int64_t answerToPressMs = 1000;
}

bool takesFocusBack (const FocusLoss& loss)
{
    return loss.msSincePressInView >= 0 && loss.msSincePressInView <= answerToPressMs
        && ! loss.pressTookFocusBackAlready && loss.pointerInView && loss.focusInOurTopLevel;
}
