/*
 * Writes the JSON and script text that goes to the page, and decides which of the page's messages
 * are refused before anything starts. Most answers are built by messageJson from ordered string
 * members, with a reason added on failure; numbers and booleans are spliced in as bare JSON. One
 * of the two script builders then turns such text into a call on the page's listener. No state is
 * kept here: the numbers of answers already taken live in the page's document, and jobsPageOf only
 * holds a pointer that notices when its editor is gone.
 */
#include "editor/Bridge.h"
#include "editor/HostActions.h"
#include "editor/KeloEditor.h"
#include "export/ExportJob.h"
#include "jobs/SaveJob.h"

#include <cstdio>

namespace
{
    // A rate in whole hertz (to a millionth) is written as the integer it is,
    // any other with what decimals it has: always a number as JSON writes
    // one, which a page's engine reads ("44100." it refuses).
    juce::String rateJson (std::optional<double> rate)
    {
        if (! rate.has_value() || ! std::isfinite (*rate) || *rate <= 0.0)
            return "null";

        // Drops floating-point noise, so 44100.0000001 is written as 44100.
        const auto rounded = std::round (*rate * 1.0e6) / 1.0e6;

        // A rate that rounds to 0 falls through to the form below, which keeps its digits, and the
        // upper bound keeps the integer cast in range. Whole values take the integer branch, so
        // trimming zeros cannot leave a bare point: 22050.5 goes from "22050.500000" to "22050.5".
        if (rounded > 0.0 && rounded < 1.0e15)
            return rounded == std::floor (rounded) ? juce::String ((juce::int64) rounded)
                                                   : juce::String (rounded, 6).trimCharactersAtEnd ("0");

        char text[32];
        // Seventeen significant digits are enough to read the same double back, and with point and
        // exponent they still fit the buffer.
        std::snprintf (text, sizeof (text), "%.17g", *rate);
        return text;
    }

    // A member as the text it is; an object or an array is none (the
    // framework's text of an object is its address).
    juce::String textMember (const juce::var& object, const char* name)
    {
        // A missing member, or an object that is not one, yields a void value and so empty text.
        const auto value = object.getProperty (name, {});
        return value.isObject() || value.isArray() ? juce::String() : value.toString();
    }

    // The messages a page may send, in the order they are dispatched.
    const char* const pageMessageTypes[] = { "ui-ready", "open-url", "save-audio", "export-audio", "cancel-job",
                                             "list-jobs", "start-drag", "reveal-library" };
}

juce::String connectedGreeting (std::optional<double> hostSampleRate)
{
    return R"({"type":"connected","payload":{"bridge":3,"caps":["export-edits","flac","resize","export-v3","export-fades","export-mono","export-mix","progress","cancel","reasons","refusals","sample-rate","drag-ended"],"sampleRate":)"
         + rateJson (hostSampleRate) + "}}";
}

juce::String messageJson (const juce::String& type, const juce::StringPairArray& orderedMembers, const juce::String& furtherMembersJson)
{
    juce::String payload;

    for (int i = 0; i < orderedMembers.size(); ++i)
    {
        if (i > 0)
            payload << ", ";
        payload << quoteAsJsonString (orderedMembers.getAllKeys()[i]) << ": "
                << quoteAsJsonString (orderedMembers.getAllValues()[i]);
    }

    // Inserted as it stands, without quoting, so it must already be valid JSON members; the comma
    // is written only when string members came before it.
    if (furtherMembersJson.isNotEmpty())
        payload << (payload.isNotEmpty() ? ", " : "") << furtherMembersJson;

    return "{\"type\": " + quoteAsJsonString (type) + ", \"payload\": {" + payload + "}}";
}

juce::String pageScriptFor (const juce::String& messageJsonText)
{
    // Quoting the JSON once more makes it a script string literal, so the listener receives text
    // to parse, not an object.
    return "if(window.__onPluginMessage) window.__onPluginMessage(" + quoteAsJsonString (messageJsonText) + ");";
}

juce::String pageScriptTakingMessage (const juce::String& messageJsonText, juce::uint64 deliveryNumber)
{
    // Without a listener the script returns false before noting the number, so the same answer can
    // be handed over again later. With one, the number is noted before the call: a listener that
    // throws is not called twice for it, and the error is rethrown from a timer so that the script
    // still evaluates to true. The set belongs to the window, so a newly loaded document starts
    // with none.
    return "(function (number, text) {"
           " if (!window.__onPluginMessage) return false;"
           " var taken = window.__keloAnswersTaken;"
           " if (!taken) { taken = new Set(); Object.defineProperty(window, \"__keloAnswersTaken\", { value: taken }); }"
           " if (taken.has(number)) return true;"
           " taken.add(number);"
           " try { window.__onPluginMessage(text); } catch (error) { setTimeout(function () { throw error; }); }"
           " return true;"
           " })(" + juce::String (deliveryNumber) + ", " + quoteAsJsonString (messageJsonText) + ");";
}

namespace
{
    // "reason" after the usual members, and "status" after it for an HTTP status.
    juce::String withFailure (const juce::String& type, juce::StringPairArray members, const juce::String& path, JobFailure failure)
    {
        // A path means success, so a reason passed along with one is ignored.
        if (path.isNotEmpty() || ! failure.isKnown())
            return messageJson (type, members);

        members.set ("reason", reasonName (failure.reason));
        // The status goes in as further JSON because string members would put quotes around the
        // number.
        return messageJson (type, members, failure.reason == FailureReason::httpStatus ? "\"status\": " + juce::String (failure.status)
                                                                                        : juce::String());
    }
}

juce::String saveAnswerJson (const juce::String& id, const juce::String& path, JobFailure failure)
{
    juce::StringPairArray members;
    members.set ("id", id);
    members.set ("path", path);
    return withFailure (path.isNotEmpty() ? "audio-saved" : "audio-save-failed", members, path, failure);
}

juce::String exportAnswerJson (const juce::String& id, const juce::String& path, const juce::String& take, JobFailure failure)
{
    juce::StringPairArray members;
    members.set ("id", id);
    members.set ("take", take);
    members.set ("path", path);

    // Failure is decided before the take: with take "a" and an empty path the type is
    // "audio-export-failed", not "take-ready".
    const auto type = path.isEmpty()    ? "audio-export-failed"
                    : take.isNotEmpty() ? "take-ready"
                                        : "audio-exported";
    return withFailure (type, members, path, failure);
}

juce::String refusalJson (const juce::String& requestType, const juce::String& id, FailureReason reason)
{
    juce::StringPairArray members;
    members.set ("type", requestType);
    if (id.isNotEmpty())
        members.set ("id", id);
    members.set ("reason", reasonName (reason));
    return messageJson ("request-refused", members);
}

FailureReason refusalReason (const juce::var& message)
{
    // The framework's arrays count as objects.
    if (! message.isObject() || message.isArray())
        return FailureReason::malformedJson;

    const auto type = textMember (message, "type");
    const auto payload = message.getProperty ("payload", {});

    // Checked ahead of the payload, so an unknown type is reported as such whatever it carries.
    const auto known = std::any_of (std::begin (pageMessageTypes), std::end (pageMessageTypes),
                                    [&type] (const char* t) { return type == t; });

    if (! known)
        return FailureReason::unknownType;

    if (type == "open-url")
        return chooseAddressToOpen (payload).isEmpty() ? FailureReason::addressRefused : FailureReason::none;

    if (type == "save-audio")
        return saveRefusalReason (jobIdOf (payload), textMember (payload, "url"));

    // Only an empty id refuses an export at this point.
    if (type == "export-audio")
        return readExportRequest (payload).id.isEmpty() ? FailureReason::emptyId : FailureReason::none;

    if (type == "cancel-job")
        return jobIdOf (payload).isEmpty() ? FailureReason::emptyId : FailureReason::none;

    // "ui-ready", "list-jobs", "start-drag" and "reveal-library" are not refused here, whatever
    // their payload.
    return FailureReason::none;
}

bool asksForRefusals (const juce::var& payload)
{
    const auto asked = payload.getProperty ("refusals", {});
    // Only a JSON true counts; 1 or "true" does not.
    return asked.isBool() && (bool) asked;
}

juce::String jobIdOf (const juce::var& payload)
{
    const auto id = payload.getProperty ("id", {});
    // A number is accepted as its text, so 7 names job "7"; a missing id gives the empty text that
    // refusalReason rejects.
    return id.isObject() || id.isArray() ? juce::String() : id.toString();
}

juce::String dragEndedJson (const juce::String& id, const juce::String& path, bool dropped)
{
    return "{\"type\": \"drag-ended\", \"payload\": {" + (id.isNotEmpty() ? "\"id\": " + quoteAsJsonString (id) + ", " : juce::String())
         + "\"path\": " + quoteAsJsonString (path) + ", \"dropped\": " + (dropped ? "true" : "false") + "}}";
}

namespace
{
    const char* stageName (JobProgress::Stage stage)
    {
        switch (stage)
        {
            case JobProgress::Stage::download:  return "download";
            case JobProgress::Stage::render:    return "render";
            case JobProgress::Stage::write:     return "write";
        }

        // Reached only by a value outside the enumeration; a new stage needs its own case above or
        // it is sent as "download".
        return "download";
    }

    juce::String countJson (juce::int64 count)
    {
        // A negative count stands for unknown and becomes null, while 0 is a real count.
        return count >= 0 ? juce::String (count) : juce::String ("null");
    }

    // The members a listing and a progress message share, after the id.
    juce::String progressMembers (const JobProgress::Snapshot& progress)
    {
        return "\"stage\": " + quoteAsJsonString (stageName (progress.stage))
             + ", \"done\": " + countJson (progress.done)
             + ", \"total\": " + countJson (progress.total);
    }
}

juce::String jobProgressJson (const JobReport& report)
{
    return "{\"type\": \"job-progress\", \"payload\": {\"id\": " + quoteAsJsonString (report.id) + ", "
         + progressMembers (report.progress) + "}}";
}

juce::String jobListJson (const std::vector<JobReport>& reports)
{
    juce::String jobs;

    for (const auto& report : reports)
    {
        if (jobs.isNotEmpty())
            jobs << ", ";

        jobs << "{\"id\": " << quoteAsJsonString (report.id)
             << ", \"kind\": " << (report.kind == JobKind::save ? "\"save\"" : "\"export\"")
             << ", " << progressMembers (report.progress) << "}";
    }

    return "{\"type\": \"jobs\", \"payload\": {\"jobs\": [" + jobs + "]}}";
}

JobBoard::Page jobsPageOf (juce::Component::SafePointer<KeloEditor> editor)
{
    // The callbacks are positional: whether the page is alive, progress, then answers. Each checks
    // the pointer itself, since a job can outlast the editor.
    return { [editor] { return editor != nullptr; },
             [editor] (const JobReport& report)
             {
                 if (auto* e = editor.getComponent())
                     e->sendToPage (jobProgressJson (report));
             },
             [editor] (const juce::String& answer)
             {
                 if (auto* e = editor.getComponent())
                     e->sendAnswer (answer);
             } };
}

