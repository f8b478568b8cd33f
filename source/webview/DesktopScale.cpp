// Works out the extra scale the editor needs from the environment, the X resources and the
// framework's own display scale. The parsing in desktopScaleFrom() touches no display, while
// desktopScale() feeds it the live values. The define must come before the include, or the
// framework leaves out the X11 names used here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "webview/DesktopScale.h"

double desktopScaleFrom (const juce::String& gdkScaleVariable, const juce::String& xResources)
{
    const auto gdkScale = gdkScaleVariable.trim();

    // "2" gives 2 and "0" is raised to 1; "1.5" or "100" fails this test and leaves the choice to
    // Xft.dpi.
    if (gdkScale.isNotEmpty() && gdkScale.containsOnly ("0123456789") && gdkScale.length() <= 2)
        return juce::jlimit (1, 8, gdkScale.getIntValue());

    for (const auto& line : juce::StringArray::fromLines (xResources))
    {
        if (! line.trimStart().startsWith ("Xft.dpi:"))
            continue;

        // The first Xft.dpi line decides, even when it is unreadable. 144 gives 1.5, and 72 would
        // give 0.75 but is raised to 1.
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
        if (value.isEmpty() || ! value.containsOnly ("0123456789."))
            return 1.0;

        return juce::jlimit (1.0, 8.0, value.getDoubleValue() / 96.0);
    }

    return 1.0;
}

namespace
{
    // The resources xrdb keeps on the first screen's root window.
    juce::String xResources()
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();

        if (display == nullptr)
            return {};

        juce::XWindowSystemUtilities::ScopedXLock lock;
        // True looks the atom up without creating it, so None means that no client has ever named
        // it.
        const auto property = x->xInternAtom (display, "RESOURCE_MANAGER", True);

        if (property == None)
            return {};

        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        juce::String text;

        // The length counts 32-bit units, so at most 256 KiB is read. The data belongs to Xlib and
        // is freed even when its format is not the expected 8-bit text.
        if (x->xGetWindowProperty (display, x->xRootWindow (display, 0), property, 0, 1 << 16, False, XA_STRING,
                                   &type, &format, &count, &remaining, &data) == Success && data != nullptr)
        {
            if (format == 8)
                text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
            x->xFree (data);
        }

        return text;
    }
}

double desktopScale()
{
    return desktopScaleFrom (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}), xResources());
}

double scaleBeyondTheFrameworks()
{
    if (juce::XWindowSystem::getInstance()->getDisplay() == nullptr)
        return 1.0;

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto frameworks = display != nullptr && display->scale > 0.0 ? display->scale : 1.0;
    const auto beyond = desktopScale() / frameworks;
    // With a desktop scale of 2, a framework scale of 1.5 leaves about 1.33 to add. Differences up
    // to 1% are ignored, and the editor is never shrunk.
    return beyond > 1.01 ? beyond : 1.0;
}
