#pragma once

#include <juce_core/juce_core.h>
#include "jobs/Reply.h"
#include "jobs/RunningJobs.h"

/** One "save-audio" request, owned by its job's thread. */
struct SaveRequest
{
    juce::String id;
    juce::String url;
    juce::String name;                  // legal, without extension
    juce::StringPairArray metadata;
};

/** The request a "save-audio" message makes, or nothing (an empty id) when it
    is refused: no id, or an address that is not accepted.
*/
SaveRequest readSaveRequest (const juce::String& id, const juce::String& url,
                             const juce::String& filename, const juce::StringPairArray& metadata);

/** Why readSaveRequest refuses a request (emptyId, addressRefused), or none. */
FailureReason saveRefusalReason (const juce::String& id, const juce::String& url);

/** Starts the save on a thread of its own; the reply comes when the file is
    written, or at once when no thread can start.
*/
void startSaveJob (SaveRequest request, Reply reply, std::shared_ptr<JobControl> control = std::make_shared<JobControl>());

/** The extension for a body stored as downloaded: ".wav" when the address
    mentions ".wav" in any case, else ".mp3".
*/
juce::String extensionForUndecodedBody (const juce::String& url);

/** Downloads and stores the audio; returns the saved file's path, or why there is none. */
JobResult saveAudio (const SaveRequest& request);
