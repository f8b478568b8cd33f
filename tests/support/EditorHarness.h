#pragma once

#include "editor/KeloEditor.h"
#include "support/MessagePump.h"
#include "support/WireLog.h"

/** A processor and its editor whose output to the page is recorded instead of
    run: the scripts it would run, and the files it would drag.
*/
struct EditorHarness
{
    EditorHarness()
    {
        editor = std::make_unique<KeloEditor> (processor);
        editor->setPageOutput ({ [this] (const juce::String& script) { logMessageToPage (script); scripts.add (script); },
                                 [this] (const juce::File& file)     { drags.add (file); }, {} });
    }

    /** Sends one message's JSON text the way the page does. */
    void send (const juce::String& jsonText)
    {
        auto completions = 0;
        editor->handleSendToPlugin ({ juce::var (jsonText) }, [&completions] (const juce::var&) { ++completions; });
        jassert (completions == 1);
    }

    void send (const char* jsonText)      { send (juce::String::fromUTF8 (jsonText)); }
    void sendObject (const juce::var& message)  { send (juce::JSON::toString (message, true)); }

    /** The JSON texts of the messages sent to the page, parsed back from the scripts. */
    juce::StringArray sentMessages() const
    {
        juce::StringArray messages;
        const juce::String prefix ("if(window.__onPluginMessage) window.__onPluginMessage(");
        for (const auto& script : scripts)
            messages.add (juce::JSON::parse ("[" + script.fromFirstOccurrenceOf (prefix, false, false).dropLastCharacters (2) + "]")[0].toString());
        return messages;
    }

    bool waitForMessages (int count, int timeoutMs = 60000)
    {
        return pumpMessagesUntil ([this, count] { return scripts.size() >= count; }, timeoutMs);
    }

    KeloProcessor processor;
    std::unique_ptr<KeloEditor> editor;
    juce::StringArray scripts;
    juce::Array<juce::File> drags;
};
