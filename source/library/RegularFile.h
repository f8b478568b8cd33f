#pragma once

#include <juce_core/juce_core.h>

/** Files we read or hand out are regular files, and nothing else: opening a
    FIFO blocks until some other program writes to it, a device or socket is
    no audio. These never block.
*/

/** True when the path, symbolic links followed, names a regular file. Opens nothing. */
bool isRegularFile (const juce::File& file);

/** The file opened for reading, or nothing when it is not a regular file once
    open (it is opened without blocking, and its descriptor checked).
*/
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);
