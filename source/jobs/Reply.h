#pragma once

#include <juce_core/juce_core.h>
#include <functional>

/** How a job answers: called once, on the message thread, with the full path
    of the file the job wrote, or empty text when it wrote none. Whoever
    hands it to the job decides what the page hears, and drops the answer
    when its page has gone; a job never knows the editor.
*/
using Reply = std::function<void (const juce::String& resultPath)>;
