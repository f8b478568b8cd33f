#pragma once

#include "editor/EditorScale.h"
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The sizes the page may be laid out at: within these limits, at 11:7. */
struct EditorSizeRules
{
    static constexpr int minimumWidth = 660,  minimumHeight = 420;
    static constexpr int maximumWidth = 2200, maximumHeight = 1400;
    static constexpr double aspectRatio = 11.0 / 7.0;
};

/** The size the window the editor is drawn in takes when a host gives it
    one: the host's, up to the largest editor at the largest scale (8800 x
    5600) in each direction. The framework draws that window into one image
    of all its pixels, which fails past 2 GiB, and an X window may be 32767
    pixels each way; a host's window larger still shows its own background
    beyond.
*/
juce::Point<int> editorWindowSize (int width, int height);

/** The allowed size nearest to a size the host gave the editor: the largest
    allowed one that fits inside it (or the smallest allowed, when that is
    smaller still).
*/
juce::Point<int> nearestAllowedEditorSize (int width, int height);

/** What a host does when the editor asks it for a size. */
enum class HostSizeRequests
{
    /** It resizes its window to that size, and the user may resize it
        again either way (VST3's resizeView, the program's own window).
    */
    resizeTheWindow,

    /** It may also keep that size as its window's minimum (LV2's ui:resize:
        jalv.gtk3 and Ardour do). The editor's own sizes, its first and those
        of its resize corner, are asked for by the framework's LV2 client;
        asking again after a size the user gave the window would keep the
        window from ever getting smaller.
    */
    mayKeepItAsTheMinimum
};

/** Where the page goes in an editor of the size the host gave it, and what
    size, if any, to ask the host for.
*/
struct EditorLayout
{
    /** The page at the nearest allowed size, centred; in an editor smaller
        than the minimum it starts at the top left and the rest is cut off.
    */
    juce::Rectangle<int> page;

    /** Asked only of a host that resizes its window to it, once for each
        size outside the rules, so that a host that refuses it is not asked
        again and again; never of one that may keep it as a minimum.
    */
    std::optional<juce::Point<int>> sizeToAsk;
};

/** lastAsked: the size the host gave when the editor last asked it for
    another one.
*/
EditorLayout layOutEditor (juce::Point<int> given, juce::Point<int> lastAsked, HostSizeRequests);
