#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's size limits and 11:7 ratio, for its own resize corner and for
    hosts that ask for them before they resize (VST3's size check reads them).
    A size set by the host without asking (LV2 hosts resize the window they
    hold the editor in) passes unchanged: the editor takes it, and lays the
    page out inside it.
*/
class EditorSizeConstrainer  : public juce::ComponentBoundsConstrainer
{
public:
    EditorSizeConstrainer();

    void resizeStart() override;
    void resizeEnd() override;

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                      bool stretchingTop, bool stretchingLeft, bool stretchingBottom, bool stretchingRight) override;

private:
    bool userIsResizing = false;
};
