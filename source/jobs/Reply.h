#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include "progress/JobOutcome.h"

/** How a job answers: called once, on the message thread, with the full path
    of the file the job wrote, or empty text and why it wrote none. Whoever
    hands it to the job decides what the page hears, and drops the answer
    when its page has gone; a job never knows the editor.
*/
using Reply = std::function<void (const JobResult& result)>;
