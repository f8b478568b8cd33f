#pragma once

#include <juce_core/juce_core.h>

/** The page's zoom, chosen by the user with Ctrl+= / Ctrl+- / Ctrl+0 and
    kept for every editor of this user (the plug-ins in any host and the
    program), in Kelo's settings folder. The screen's scale comes on top.
*/
enum class ZoomStep { in, out, reset };

/** The next of the steps from 50 % to 200 % in the given direction. */
double nextPageZoom (double current, ZoomStep);

/** Reads "in", "out" or "reset". */
std::optional<ZoomStep> readZoomStep (const juce::String&);

/** The saved zoom; 1 when nothing (or nothing sensible) is saved. Only a small
    regular file is read, opened without blocking. */
double readSavedPageZoom (const juce::File& settingsFolder);

void savePageZoom (const juce::File& settingsFolder, double zoom);

/** What the page is shown at: the user's zoom times the screen's scale, bounded. */
double shownPageZoom (double userZoom, double screenScale);
