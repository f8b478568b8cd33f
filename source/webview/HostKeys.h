#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** Keys the page did not take belong to the host: the editor hands them on
    to the host's top-level window as if it had no web view, so that the
    host's shortcuts (Space for the transport, Ctrl+S) work while the page
    has the focus.
*/
struct UnhandledKey
{
    bool press = true;
    unsigned int keycode = 0;
    unsigned int state = 0;    // the core protocol's modifier and group bits
    unsigned long time = 0;    // the X time of the user's key event

    bool operator== (const UnhandledKey& other) const
    {
        return press == other.press && keycode == other.keycode && state == other.state && time == other.time;
    }
};

/** Reads the helper's "press|release keycode state time"; nothing for anything else. */
std::optional<UnhandledKey> readUnhandledKey (const std::string& payload);

/** A host that hands its keys back to the plug-in's window would send us the
    same event again: a key already handed on (the same event, by its time)
    is not handed on twice.
*/
class RecentlyForwardedKeys
{
public:
    /** True the first time a key event is seen; it is remembered. */
    bool isNew (const UnhandledKey&);

private:
    static constexpr int remembered = 16;
    UnhandledKey recent[remembered] {};
    int next = 0, count = 0;
};

/** The host's top-level window above a window of ours: the highest ancestor
    the window manager manages (it carries WM_STATE), else the one just below
    the root. The window itself when it is top-level, and 0 when the tree
    cannot be read (the window is gone).
*/
unsigned long hostTopLevelWindowOf (unsigned long window);

/** Sends the key to the host's top-level window above ours, unless that is
    our own window (the standalone program has no host). X errors (the host's
    window went away) are kept from the host.
*/
void forwardKeyToHost (unsigned long ourWindow, const UnhandledKey&);
