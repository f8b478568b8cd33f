#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "webview/X11ErrorGuard.h"
#include "module/KeepModuleLoaded.h"

#include <atomic>
#include <dlfcn.h>

namespace
{
    // The handler that was there before ours first went in, and the one we
    // forward to now (the host may have put its own on top of ours since,
    // chaining back to ours).
    XErrorHandler firstPreviousHandler = nullptr;
    XErrorHandler previousHandler = nullptr;
    bool everInstalled = false;

    std::atomic<::Display*> frameworkDisplay { nullptr };
    std::atomic<int> swallowed { 0 };
    thread_local int forwardingDepth = 0;

    int handleXError (::Display* display, XErrorEvent* event)
    {
        if (display != nullptr && display == frameworkDisplay.load())
        {
            ++swallowed;
            return 0;
        }

        // Called back through a handler we forwarded to (a host's handler
        // that chains to the one it replaced, which is ours): go past it.
        const auto next = forwardingDepth > 0 ? firstPreviousHandler : previousHandler;

        if (next == nullptr || next == handleXError)
            return 0;

        ++forwardingDepth;
        const auto result = next (display, event);
        --forwardingDepth;
        return result;
    }

    XErrorHandler setHandler (XErrorHandler handler)
    {
        return juce::X11Symbols::getInstance()->xSetErrorHandler (handler);
    }

    XErrorHandler currentHandler()
    {
        const auto current = setHandler (handleXError);
        setHandler (current);
        return current;
    }

    // Xlib calls this inside XCloseDisplay, after the last requests were
    // synced (their errors still ours to swallow) and before it frees the
    // display: from now on nothing can fail on it.
    int onFrameworkDisplayClosed (::Display* display, XExtCodes*)
    {
        if (display != frameworkDisplay.load())
            return 0;

        frameworkDisplay = nullptr;

        if (currentHandler() == handleXError)
        {
            setHandler (previousHandler);
            everInstalled = false;
        }
        else
        {
            // The host put a handler on top of ours: ours stays in its
            // chain, forwarding only, and its code must stay mapped.
            keepModuleLoaded();
        }

        return 0;
    }

    // Hooks the framework's display's closing, through the same Xlib the
    // framework loaded.
    bool watchForClose (::Display* display)
    {
        using AddExtension = XExtCodes* (*) (::Display*);
        using SetCloseDisplay = int (*(*) (::Display*, int, int (*) (::Display*, XExtCodes*))) (::Display*, XExtCodes*);

        auto* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

        if (xlib == nullptr)
            return false;

        const auto addExtension = reinterpret_cast<AddExtension> (::dlsym (xlib, "XAddExtension"));
        const auto setCloseDisplay = reinterpret_cast<SetCloseDisplay> (::dlsym (xlib, "XESetCloseDisplay"));
        ::dlclose (xlib);

        if (addExtension == nullptr || setCloseDisplay == nullptr)
            return false;

        if (auto* codes = addExtension (display))
        {
            setCloseDisplay (display, codes->extension, onFrameworkDisplayClosed);
            return true;
        }

        return false;
    }
}

void keepX11ErrorsFromTheHost()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr || display == frameworkDisplay.load())
        return;

    if (! watchForClose (display))
        keepModuleLoaded();   // we cannot tell when to leave: stay for good

    frameworkDisplay = display;

    if (currentHandler() != handleXError)
    {
        previousHandler = setHandler (handleXError);

        if (! everInstalled)
            firstPreviousHandler = previousHandler;

        everInstalled = true;
    }
}

int swallowedX11Errors()
{
    return swallowed.load();
}
