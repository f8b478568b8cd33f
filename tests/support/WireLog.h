#pragma once

#include <juce_core/juce_core.h>
#include <mutex>

/** When the environment's KELO_WIRE_LOG names a file, every message a test's
    editor sends to its page is appended to it, one JSON text a line: the
    contract check (webapp/client/contract) reads them back against the
    bridge's contract.
*/
inline juce::String messageOfPageScript (const juce::String& script)
{
    // Either form the editor runs: a plain message, or an answer with its delivery number.
    const juce::String plain ("window.__onPluginMessage(");
    auto literal = script.contains ("__keloAnswersTaken") ? script.fromLastOccurrenceOf ("})(", false, false).fromFirstOccurrenceOf (", ", false, false)
                                                          : script.fromFirstOccurrenceOf (plain, false, false);
    literal = literal.upToLastOccurrenceOf (");", false, false);
    return juce::JSON::parse ("[" + literal + "]")[0].toString();
}

inline void logMessageToPage (const juce::String& script)
{
    static const auto logFile = juce::SystemStats::getEnvironmentVariable ("KELO_WIRE_LOG", {});

    if (logFile.isEmpty())
        return;

    static std::mutex lock;
    const std::scoped_lock held (lock);
    juce::FileOutputStream out { juce::File (logFile) };
    out << messageOfPageScript (script).replace ("\n", "\\n") << "\n";
}
