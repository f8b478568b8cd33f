#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "webview/X11ErrorGuard.h"
#include "plugin/KeepModuleLoaded.h"

#include <atomic>

namespace
{
    XErrorHandler previousHandler = nullptr;
    std::atomic<::Display*> frameworkDisplay { nullptr };
    std::atomic<int> swallowed { 0 };

    int handleXError (::Display* display, XErrorEvent* event)
    {
        if (display != nullptr && display == frameworkDisplay.load())
        {
            ++swallowed;
            return 0;
        }

        return previousHandler != nullptr ? previousHandler (display, event) : 0;
    }

    XErrorHandler setHandler (XErrorHandler handler)
    {
        return juce::X11Symbols::getInstance()->xSetErrorHandler (handler);
    }

    /** Our place in the process's chain of X error handlers, for as long as
        the framework runs here.
    */
    struct Installation  : public juce::DeletedAtShutdown
    {
        Installation()
        {
            if (auto* windowSystem = juce::XWindowSystem::getInstance())
                frameworkDisplay = windowSystem->getDisplay();

            previousHandler = setHandler (handleXError);
        }

        ~Installation() override
        {
            // Errors for requests already sent arrive now, while still ours to swallow.
            if (auto* display = frameworkDisplay.load())
                juce::X11Symbols::getInstance()->xSync (display, False);

            frameworkDisplay = nullptr;
            const auto current = setHandler (previousHandler);

            if (current != handleXError)
            {
                // Our handler stays in the host's chain: its code must stay mapped.
                setHandler (current);
                keepModuleLoaded();
            }

            instance = nullptr;
        }

        static inline Installation* instance = nullptr;
    };
}

void keepX11ErrorsFromTheHost()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (Installation::instance == nullptr)
        Installation::instance = new Installation();
}

int swallowedX11Errors()
{
    return swallowed.load();
}
