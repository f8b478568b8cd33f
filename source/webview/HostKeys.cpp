// Passes a key the page left unused up to the host's window. The helper's text becomes an
// UnhandledKey, and forwardKeyToHost() climbs the window tree to find where to send it as an X
// event. Sending does not consult RecentlyForwardedKeys, so a caller that wants no repeats has to
// ask isNew() first.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "webview/HostKeys.h"
#include "webview/X11ErrorGuard.h"

#include <sstream>

std::optional<UnhandledKey> readUnhandledKey (const std::string& payload)
{
    std::istringstream fields (payload);
    std::string kind;
    long long keycode = -1, state = -1, time = -1;

    // Trailing white space is accepted, a fifth field is not: "press 65 4 1234" passes, "press 65
    // 4 1234 9" fails.
    if (! (fields >> kind >> keycode >> state >> time) || ! (fields >> std::ws).eof())
        return std::nullopt;

    // Checked while still long long, so the narrowing casts below cannot change a value. X
    // keycodes run from 8 to 255 and X times are 32 bits wide.
    if ((kind != "press" && kind != "release") || keycode < 8 || keycode > 255
        || state < 0 || state > 0x7fff || time < 0 || time > 0xffffffffLL)
        return std::nullopt;

    return UnhandledKey { kind == "press", (unsigned int) keycode, (unsigned int) state, (unsigned long) time };
}

bool RecentlyForwardedKeys::isNew (const UnhandledKey& key)
{
    for (int i = 0; i < count; ++i)
        if (recent[i] == key)
            return false;

    // A ring: the 17th key overwrites the oldest. count stops at 16 and keeps the unused entries
    // out of the search until they are filled.
    recent[next] = key;
    next = (next + 1) % remembered;
    count = juce::jmin (count + 1, remembered);
    return true;
}

unsigned long hostTopLevelWindowOf (unsigned long window)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr || window == 0)
        return 0;

    juce::XWindowSystemUtilities::ScopedXLock lock;

    const auto wmState = x->xInternAtom (display, "WM_STATE", True);
    ::Window current = window, managed = 0, belowRoot = 0;

    // A host's windows are a few levels deep; a bound keeps a broken tree finite.
    for (int depth = 0; depth < 64; ++depth)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (x->xQueryTree (display, current, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x->xFree (children);

        if (wmState != None)
        {
            int propertyCount = 0;
            if (auto* properties = x->xListProperties (display, current, &propertyCount))
            {
                // managed is overwritten at each level that carries WM_STATE, so the highest one
                // wins.
                for (int i = 0; i < propertyCount; ++i)
                    if (properties[i] == wmState)
                        managed = current;
                x->xFree (properties);
            }
        }

        if (parent == root || parent == 0)
        {
            belowRoot = current;
            break;
        }

        current = parent;
    }

    // If 64 levels pass without reaching the root, belowRoot is still 0 and only a managed window
    // can be returned.
    return managed != 0 ? managed : belowRoot;
}

// The core protocol's event types; the framework's headers take the name KeyPress.
constexpr int xKeyPressEvent = 2, xKeyReleaseEvent = 3;

void forwardKeyToHost (unsigned long ourWindow, const UnhandledKey& key)
{
    // Comes before the first X request, since the host's window may vanish at any step from here
    // on.
    keepX11ErrorsFromTheHost();
    const auto target = hostTopLevelWindowOf (ourWindow);

    if (target == 0 || target == ourWindow)
        return;

    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    XEvent event {};
    event.xkey.type = key.press ? xKeyPressEvent : xKeyReleaseEvent;
    event.xkey.display = display;
    event.xkey.window = target;
    event.xkey.root = x->xDefaultRootWindow (display);
    event.xkey.subwindow = None;
    event.xkey.time = key.time;
    event.xkey.x = event.xkey.y = event.xkey.x_root = event.xkey.y_root = 1;
    event.xkey.state = key.state;
    event.xkey.keycode = key.keycode;
    event.xkey.same_screen = True;

    x->xSendEvent (display, target, False, key.press ? KeyPressMask : KeyReleaseMask, &event);
    // No reply is awaited, so without the flush the event could sit in Xlib's output buffer.
    x->xFlush (display);
}
