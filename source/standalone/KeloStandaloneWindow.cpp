/*
 * Turns the framework's standalone window into one that is just the editor under a native title
 * bar. The constructor sizes the content first and places the window after, since
 * chooseWindowBounds() needs the final width and height.
 */
#include "standalone/KeloStandaloneWindow.h"
#include "editor/KeloEditor.h"

KeloStandaloneWindow::KeloStandaloneWindow (const juce::String& title,
                                            juce::Colour backgroundColour,
                                            juce::PropertySet* settings,
                                            const juce::Array<PluginInOuts>& channels)
    : StandaloneFilterWindow (title, backgroundColour, settings, false, {}, nullptr, channels, false)
{
    // The framework sized and placed the window for its own title bar; with
    // the native one the window is just the editor, so size and place it again.
    setUsingNativeTitleBar (true);

    if (auto* editor = getAudioProcessor()->getActiveEditor())
    {
        setContentComponentSize (KeloEditor::defaultWidth, KeloEditor::defaultHeight);
        editor->setSize (KeloEditor::defaultWidth, KeloEditor::defaultHeight);
    }

    setBounds (chooseWindowBounds (settings, getWidth(), getHeight()));

    // Replaces the backgroundColour argument, which only the base constructor uses.
    setBackgroundColour (juce::Colour (0xff141312));
    // While the base constructor runs, a resize reaches its own resized() and not the override
    // below, so the button is hidden here once as well.
    hideTextButtons();
}

juce::Rectangle<int> KeloStandaloneWindow::chooseWindowBounds (juce::PropertySet* settings, int width, int height)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Stands for "not saved": if either coordinate reads as -100, the window is centred.
    constexpr int absent = -100;
    const auto x = settings != nullptr ? settings->getIntValue ("windowX", absent) : absent;
    const auto y = settings != nullptr ? settings->getIntValue ("windowY", absent) : absent;

    if (displays.getPrimaryDisplay() == nullptr)
        return { 0, 0, width, height };

    if (x != absent && y != absent)
    {
        const auto area = displays.getDisplayForRect ({ x, y, width, height })->userArea;
        // In a work area from 0 to 1920, a window 1000 wide saved at x 1500 moves to 920. One 2400
        // wide would get the upper limit -480; jmax raises it to 0, so the limits stay in order
        // and the left edge stays visible.
        return { juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), x),
                 juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), y),
                 width, height };
    }

    const auto area = displays.getPrimaryDisplay()->userArea;
    return { area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height };
}

void KeloStandaloneWindow::resized()
{
    StandaloneFilterWindow::resized();
    hideTextButtons();
}

// The framework's only text button on this window is its "Options" button.
void KeloStandaloneWindow::hideTextButtons()
{
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setVisible (false);
}
