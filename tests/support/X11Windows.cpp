/*
 * Finds windows by title, asks them to close and embeds them, over X connections opened here
 * rather than those the windows belong to. That is why requests are flushed or synchronised before
 * others rely on them. The search walks the window tree down from the root, and an id of 0 means
 * that no window was found.
 */
#include "support/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    juce::String textProperty (Display* display, Window window, const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        juce::String text;

        // The length is counted in 32-bit units, so at most 4096 bytes are read. AnyPropertyType
        // accepts UTF8_STRING and STRING alike.
        if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False,
                                AnyPropertyType, &type, &format, &count, &remaining, &data) == Success && data != nullptr)
        {
            if (format == 8)
                text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
            XFree (data);
        }

        return text;
    }

    // The title as a window manager reads it, in whichever property and encoding it was set.
    juce::String titleOf (Display* display, Window window)
    {
        const auto title = textProperty (display, window, "_NET_WM_NAME");
        return title.isNotEmpty() ? title : textProperty (display, window, "WM_NAME");
    }

    bool isViewable (Display* display, Window window)
    {
        XWindowAttributes attributes {};
        // A window can vanish between being listed and being asked about. The call then returns 0,
        // provided the process's X error handler lets it carry on, as the one in TestMain.cpp
        // does.
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // Only shown windows count: a program may make and replace windows before it shows one.
    unsigned long findByName (Display* display, Window window, const juce::String& title)
    {
        if (titleOf (display, window) == title && isViewable (display, window))
            return window;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        unsigned long found = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            // Searches depth first and stops at the first match.
            for (unsigned int i = 0; i < count && found == 0; ++i)
                found = findByName (display, children[i], title);
            if (children != nullptr)
                XFree (children);
        }

        return found;
    }
}

X11WindowInfo waitForWindowNamed (const juce::String& title, int timeoutMs)
{
    X11WindowInfo info;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return info;

    // Only the sleeps are counted: a timeout of 250 means three searches, at 0, 100 and 200, with
    // the searches' own time on top.
    for (auto waited = 0; waited < timeoutMs && info.id == 0; waited += 100)
    {
        info.id = findByName (display, DefaultRootWindow (display), title);
        if (info.id == 0)
            juce::Thread::sleep (100);
    }

    if (info.id != 0)
    {
        XWindowAttributes attributes {};
        Window child = 0;
        int x = 0, y = 0;
        XGetWindowAttributes (display, info.id, &attributes);
        // The attributes give a position relative to the parent, so the window's origin is
        // translated to root coordinates instead.
        XTranslateCoordinates (display, info.id, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        info.bounds = { x, y, attributes.width, attributes.height };
    }

    XCloseDisplay (display);
    return info;
}

void requestWindowClose (unsigned long windowId)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // An empty mask sends the event to the client that created the window, and closing is then up
    // to that client.
    XSendEvent (display, windowId, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
}

void internWindowManagerAtoms()
{
    // Kept open: a bare X server forgets its atoms when its last client leaves.
    static auto* display = XOpenDisplay (nullptr);

    if (display != nullptr)
    {
        // False creates an atom that is missing, so later lookups that accept only existing atoms
        // find these.
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
            XInternAtom (display, name, False);
        XFlush (display);
    }
}

EmbedderWindow::EmbedderWindow (unsigned long client)
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (display, window);
    XReparentWindow (display, client, window, 0, 0);
    XMapWindow (display, client);
    // Waits until the server has handled the reparenting, so it is in place when the constructor
    // returns.
    XSync (display, False);
}

EmbedderWindow::~EmbedderWindow()
{
    destroy();
    if (display != nullptr)
        XCloseDisplay (display);
}

void EmbedderWindow::destroy()
{
    if (display == nullptr || window == 0)
        return;

    // Destroying a window takes its subwindows along, including the client if it is still inside.
    // Clearing the id makes the destructor's call do nothing after an earlier one.
    XDestroyWindow (display, window);
    XSync (display, False);
    window = 0;
}
