#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "jobs/JobBoard.h"
#include "webview/JsonText.h"

#include <optional>

class KeloEditor;

/** The wire form of the messages Kelo sends to the page. Pure text functions. */

/** The answer to "ui-ready", on one line without spaces: the bridge's
    version, its caps, and the rate the host prepared the plug-in with
    ("sampleRate", null where none is known yet).
*/
juce::String connectedGreeting (std::optional<double> hostSampleRate = {});

/** A message with string members, in the given order, on one line, and after
    them any members already written as JSON text ("c": 3):
    {"type": "t", "payload": {"a": "1", "b": "2", "c": 3}}
*/
juce::String messageJson (const juce::String& type, const juce::StringPairArray& orderedMembers,
                          const juce::String& furtherMembersJson = {});

/** The one line of script that hands a message's JSON text to the page. */
juce::String pageScriptFor (const juce::String& messageJsonText);

/** The same for an answer, evaluating to true when the page has a listener:
    the document keeps the delivery numbers it took, and hands each answer to
    its listener once, however often it is handed over. A listener that
    throws has taken it (the error still reaches the page's console).
*/
juce::String pageScriptTakingMessage (const juce::String& messageJsonText, juce::uint64 deliveryNumber);

/** The answers that end a save and an export job; a failure carries its
    "reason" after the usual members, and "status" after that for an HTTP
    status.
*/
juce::String saveAnswerJson (const juce::String& id, const juce::String& path, JobFailure failure = {});
juce::String exportAnswerJson (const juce::String& id, const juce::String& path, const juce::String& take, JobFailure failure = {});

/** The answer to a request refused before anything started, for a page that
    asked for refusals: {"type": "request-refused", "payload": {"type": ..., "id": ..., "reason": ...}},
    "type" being the request's (empty when it had none), "id" only when it had one.
*/
juce::String refusalJson (const juce::String& requestType, const juce::String& id, FailureReason reason);

/** A job is named by text; an id that is an object or an array names none. */
juce::String jobIdOf (const juce::var& payload);

/** Why the editor refuses a parsed message from the page before anything
    starts, or none: not an object (malformedJson), a type it does not know,
    or what the type's own reader refuses (an empty id, an address not
    accepted). The one decision; the editor only does what it says.
*/
FailureReason refusalReason (const juce::var& message);

/** True when a "ui-ready" payload asks for refusals: {"refusals": true}. */
bool asksForRefusals (const juce::var& payload);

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
