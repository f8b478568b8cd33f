#pragma once

#include <juce_core/juce_core.h>
#include <unistd.h>

/** What this process holds open, read from /proc: for checking that editors
    leave nothing behind.
*/
inline int countOpenDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
}

inline juce::String describeDescriptors()
{
    juce::String text;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories))
        text << entry.getFile().getFileName() << " -> " << entry.getFile().getLinkedTarget().getFullPathName() << "\n";
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        text << "thread " << entry.getFile().getChildFile ("comm").loadFileAsString();
    return text;
}

inline int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** Process ids of the running (not yet reaped, not zombie) children of parent with the given name. */
inline juce::Array<int> childProcessesNamed (int parent, const juce::String& name)
{
    juce::Array<int> found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;

        juce::StringArray status;
        status.addLines (entry.getFile().getChildFile ("status").loadFileAsString());

        const auto field = [&status] (const char* key)
        {
            for (const auto& line : status)
                if (line.startsWith (key))
                    return line.fromFirstOccurrenceOf (":", false, false).trim();
            return juce::String();
        };

        if (field ("Name:") == name.substring (0, 15) && ! field ("State:").startsWith ("Z")
            && (parent <= 0 || field ("PPid:").getIntValue() == parent))
            found.add (pid);
    }

    return found;
}

/** Process ids of the running descendants of ancestor with the given name:
    the web engine starts its web processes through its sandbox's launcher,
    so they are the helper's grandchildren there.
*/
inline juce::Array<int> descendantProcessesNamed (int ancestor, const juce::String& name)
{
    juce::Array<int> found, parents { ancestor };

    for (int depth = 0; depth < 4 && ! parents.isEmpty(); ++depth)
    {
        juce::Array<int> children;
        for (const auto parent : parents)
        {
            found.addArray (childProcessesNamed (parent, name));
            for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (parent) + "/task"), false, "*", juce::File::findDirectories))
                for (const auto& child : juce::StringArray::fromTokens (task.getFile().getChildFile ("children").loadFileAsString(), " ", {}))
                    if (child.getIntValue() > 0)
                        children.addIfNotAlreadyThere (child.getIntValue());
        }
        parents = children;
    }

    return found;
}

inline bool isProcessAlive (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.isNotEmpty() && ! status.fromFirstOccurrenceOf ("State:", false, false).trim().startsWith ("Z");
}
