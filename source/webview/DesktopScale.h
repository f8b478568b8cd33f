#pragma once

#include <juce_core/juce_core.h>

/** The desktop's scale as GTK programs see it: GDK_SCALE when it is set, else
    the font resolution Xft.dpi over 96; 1 when neither says more. The
    framework reads neither, only the screen's physical resolution.
*/
double desktopScaleFrom (const juce::String& gdkScaleVariable, const juce::String& xResources);

/** The same for this process's environment and display. */
double desktopScale();

/** How much larger than the framework's own scale the editor must be drawn
    to follow the desktop's: 1 when the framework already does.
*/
double scaleBeyondTheFrameworks();
