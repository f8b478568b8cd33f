#pragma once

#include "HelperViews.h"

/** The page's console on standard error, for page developers: what the
    top document of our origin writes with console.log, info, warn, error and
    debug, the errors it does not catch and the promise rejections it does
    not handle, one line each (ConsoleLine.h). WebKitGTK has no signal for
    the console: a script in the page's world hands each message to the
    bridge's world, whose message handler alone reaches this process.
*/
namespace WebHelper
{
    /** Adds the scripts and the message handler to a new view's content. */
    void forwardPageConsole (View& view);
}
