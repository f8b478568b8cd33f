#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "jobs/JobBoard.h"
#include "webview/JsonText.h"

class KeloEditor;

/** The wire form of the messages Kelo sends to the page. Pure text functions. */

/** The fixed answer to "ui-ready". */
juce::String connectedGreeting();

/** A message with string members, in the given order, on one line:
    {"type": "t", "payload": {"a": "1", "b": "2"}}
*/
juce::String messageJson (const juce::String& type, const juce::StringPairArray& orderedMembers);

/** The one line of script that hands a message's JSON text to the page. */
juce::String pageScriptFor (const juce::String& messageJsonText);

/** The same for an answer, evaluating to true when the page has a listener:
    the document keeps the delivery numbers it took, and hands each answer to
    its listener once, however often it is handed over. A listener that
    throws has taken it (the error still reaches the page's console).
*/
juce::String pageScriptTakingMessage (const juce::String& messageJsonText, juce::uint64 deliveryNumber);

/** The answers that end a save and an export job; a job the page cancelled
    fails with "reason": "cancelled" after the usual members.
*/
juce::String saveAnswerJson (const juce::String& id, const juce::String& path, bool cancelled = false);
juce::String exportAnswerJson (const juce::String& id, const juce::String& path, const juce::String& take, bool cancelled = false);

/** How a drag the page started ended: {"type": "drag-ended", "payload":
    {"id": "d1", "path": "/as/the/page/sent/it.wav", "dropped": true}}, the
    id only when the page gave one. Dropped is false for a drag given up,
    refused or never started.
*/
juce::String dragEndedJson (const juce::String& id, const juce::String& path, bool dropped);

/** {"type": "job-progress", "payload": {"id": "a", "stage": "render", "done": 1, "total": null}} */
juce::String jobProgressJson (const JobReport&);

/** The answer to "list-jobs": {"type": "jobs", "payload": {"jobs": [{"id": ..., "kind": "save", "stage": ..., "done": ..., "total": ...}]}} */
juce::String jobListJson (const std::vector<JobReport>&);

/** Where the plug-in's jobs reach an editor's page: progress as it comes,
    answers kept until the page takes them; nothing once the editor is gone.
*/
JobBoard::Page jobsPageOf (juce::Component::SafePointer<KeloEditor> editor);
