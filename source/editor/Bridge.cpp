#include "editor/Bridge.h"
#include "editor/KeloEditor.h"

juce::String connectedGreeting()
{
    return R"({"type":"connected","payload":{"bridge":3,"caps":["export-edits","flac","resize","export-v3","export-fades","export-mono","export-mix","progress","cancel"]}})";
}

juce::String messageJson (const juce::String& type, const juce::StringPairArray& orderedMembers)
{
    juce::String payload;

    for (int i = 0; i < orderedMembers.size(); ++i)
    {
        if (i > 0)
            payload << ", ";
        payload << quoteAsJsonString (orderedMembers.getAllKeys()[i]) << ": "
                << quoteAsJsonString (orderedMembers.getAllValues()[i]);
    }

    return "{\"type\": " + quoteAsJsonString (type) + ", \"payload\": {" + payload + "}}";
}

juce::String pageScriptFor (const juce::String& messageJsonText)
{
    return "if(window.__onPluginMessage) window.__onPluginMessage(" + quoteAsJsonString (messageJsonText) + ");";
}

juce::String pageScriptTakingMessage (const juce::String& messageJsonText, juce::uint64 deliveryNumber)
{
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

juce::String saveAnswerJson (const juce::String& id, const juce::String& path, bool cancelled)
{
    juce::StringPairArray members;
    members.set ("id", id);
    members.set ("path", path);
    if (cancelled)
        members.set ("reason", "cancelled");
    return messageJson (path.isNotEmpty() ? "audio-saved" : "audio-save-failed", members);
}

juce::String exportAnswerJson (const juce::String& id, const juce::String& path, const juce::String& take, bool cancelled)
{
    juce::StringPairArray members;
    members.set ("id", id);
    members.set ("take", take);
    members.set ("path", path);
    if (cancelled)
        members.set ("reason", "cancelled");

    const auto type = path.isEmpty()    ? "audio-export-failed"
                    : take.isNotEmpty() ? "take-ready"
                                        : "audio-exported";
    return messageJson (type, members);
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

        return "download";
    }

    juce::String countJson (juce::int64 count)
    {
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

