#pragma once

#include "HelperViews.h"

/** The focus of a view's plug: a click in the page keeps it there, however
    short the click (ClickFocus.h says when the focus is taken back).
*/
namespace WebHelper
{
    /** Connects the view's press and its plug's focus to what keeps the focus. */
    void keepFocusThroughClicks (View& view);
}
