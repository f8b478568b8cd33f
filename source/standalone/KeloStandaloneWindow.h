#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/** The standalone program's main window: the framework's window with a native
    title bar, our background colour, and its "Options" button kept hidden, so
    the program offers no audio settings menu.
*/
class KeloStandaloneWindow  : public juce::StandaloneFilterWindow
{
public:
    KeloStandaloneWindow (const juce::String& title,
                          juce::Colour backgroundColour,
                          juce::PropertySet* settings,
                          const juce::Array<PluginInOuts>& channels);

    void resized() override;

    /** Where a window of this size goes: at the saved "windowX" and "windowY",
        pulled into that display's work area, or else centred on the main display.
    */
    static juce::Rectangle<int> chooseWindowBounds (juce::PropertySet* settings, int width, int height);

private:
    void hideTextButtons();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloStandaloneWindow)
};
