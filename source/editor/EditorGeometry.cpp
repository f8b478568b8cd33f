/*
 * Fits the editor's page into whatever size a host gives, and decides whether to ask the host for
 * a better one.
 */
#include "editor/EditorGeometry.h"

juce::Point<int> editorWindowSize (int width, int height)
{
    constexpr auto largestWidth = (int) (EditorSizeRules::maximumWidth * EditorScaleRules::largest);
    constexpr auto largestHeight = (int) (EditorSizeRules::maximumHeight * EditorScaleRules::largest);
    // Each direction is capped alone, so the shape may change: 10000 x 1000 becomes 8800 x 1000.
    return { juce::jmin (width, largestWidth), juce::jmin (height, largestHeight) };
}

juce::Point<int> nearestAllowedEditorSize (int width, int height)
{
    using Rules = EditorSizeRules;
    const auto byWidth = [] (int w) { w = juce::jlimit (Rules::minimumWidth, Rules::maximumWidth, w); return juce::Point<int> (w, juce::roundToInt (w / Rules::aspectRatio)); };
    const auto byHeight = [] (int h) { h = juce::jlimit (Rules::minimumHeight, Rules::maximumHeight, h); return juce::Point<int> (juce::roundToInt (h * Rules::aspectRatio), h); };

    const auto wide = byWidth (width), tall = byHeight (height);
    // For 1100 x 600 the width would need a height of 700, so the height decides and gives 943 x
    // 600.
    return wide.y <= juce::jmax (height, Rules::minimumHeight) ? wide : tall;
}

EditorLayout layOutEditor (juce::Point<int> given, juce::Point<int> lastAsked, HostSizeRequests requests)
{
    const auto allowed = nearestAllowedEditorSize (given.x, given.y);
    const juce::Rectangle<int> page (juce::jmax (0, (given.x - allowed.x) / 2), juce::jmax (0, (given.y - allowed.y) / 2),
                                     allowed.x, allowed.y);

    // Nothing is asked when the size already fits, or when the host gives again the size that
    // prompted the last request, which would otherwise repeat endlessly.
    if (allowed == given || given == lastAsked || requests == HostSizeRequests::mayKeepItAsTheMinimum)
        return { page, std::nullopt };

    return { page, allowed };
}
