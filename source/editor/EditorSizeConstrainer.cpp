/*
 * Holds the editor to its size limits and ratio only between resizeStart and resizeEnd; a size
 * arriving at any other time goes through checkBounds untouched.
 */
#include "editor/EditorSizeConstrainer.h"
#include "editor/EditorGeometry.h"

EditorSizeConstrainer::EditorSizeConstrainer()
{
    using Rules = EditorSizeRules;
    setSizeLimits (Rules::minimumWidth, Rules::minimumHeight, Rules::maximumWidth, Rules::maximumHeight);
    setFixedAspectRatio (Rules::aspectRatio);
}

void EditorSizeConstrainer::resizeStart()   { userIsResizing = true; }
void EditorSizeConstrainer::resizeEnd()     { userIsResizing = false; }

void EditorSizeConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                                         bool stretchingTop, bool stretchingLeft, bool stretchingBottom, bool stretchingRight)
{
    // With no drag under way bounds stays as it came, and KeloEditor::resized then fits the page
    // inside it.
    if (userIsResizing)
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);
}
