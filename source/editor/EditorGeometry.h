#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The sizes the page may be laid out at: within these limits, at 11:7. */
struct EditorSizeRules
{
    static constexpr int minimumWidth = 660,  minimumHeight = 420;
    static constexpr int maximumWidth = 2200, maximumHeight = 1400;
    static constexpr double aspectRatio = 11.0 / 7.0;
};

/** The allowed size nearest to a size the host gave the editor: the largest
    allowed one that fits inside it (or the smallest allowed, when that is
    smaller still).
*/
juce::Point<int> nearestAllowedEditorSize (int width, int height);

/** Where the page goes in an editor of the size the host gave it, and what
    size, if any, to ask the host for.
*/
struct EditorLayout
{
    /** The page at the nearest allowed size, centred; in an editor smaller
        than the minimum it starts at the top left and the rest is cut off.
    */
    juce::Rectangle<int> page;

    /** Asked once for each size outside the rules, so that a host that
        refuses it is not asked again and again.
    */
    std::optional<juce::Point<int>> sizeToAsk;
};

/** lastAsked: the size the host gave when the editor last asked it for
    another one.
*/
EditorLayout layOutEditor (juce::Point<int> given, juce::Point<int> lastAsked);
