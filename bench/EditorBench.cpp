// How fast an editor opens: from the editor's construction to its page's
// "ui-ready", cold (no helper running), warm (a second editor while one is
// open) and reopened (after a close), and the memory the helper and the web
// engine's processes hold for the first editor and for each further one.
// bench/run serves the page on the origin this program is built with and
// runs it under a display.
//
// Usage: kelo_editor_bench

#include "editor/KeloEditor.h"
#include "support/MessagePump.h"
#include "webview/WebHelperProcess.h"

#include <cstdio>

namespace
{
    /** An editor on the desktop, and when its page said "ui-ready". */
    struct TimedEditor
    {
        TimedEditor()
        {
            editor = std::make_unique<KeloEditor> (processor);
            auto forward = editor->getWebView().onNativeFunctionCall;
            editor->getWebView().onNativeFunctionCall = [this, forward] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                                                         std::function<void (const juce::var&)> complete)
            {
                if (! arguments.isEmpty() && arguments[0].toString().contains ("ui-ready") && readyMs == 0.0)
                    readyMs = juce::Time::getMillisecondCounterHiRes();
                forward (name, arguments, std::move (complete));
            };
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
        }

        double secondsToReady()
        {
            pumpMessagesUntil ([this] { return readyMs > 0.0; }, 30000);
            return readyMs > 0.0 ? (readyMs - createdMs) / 1000.0 : -1.0;
        }

        double createdMs = juce::Time::getMillisecondCounterHiRes();
        double readyMs = 0.0;
        KeloProcessor processor;
        std::unique_ptr<KeloEditor> editor;
    };

    juce::int64 residentKiB (int pid)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return 0;
    }

    // The helper and every process of its group: the web engine's.
    double helperMemoryMiB()
    {
        const auto helper = WebHelperProcess::getInstance()->getProcessId();
        juce::int64 total = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = entry.getFile().getFileName().getIntValue();
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto group = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "")[3].getIntValue();

            if (pid > 0 && (pid == helper || group == helper))
                total += residentKiB (pid);
        }

        return (double) total / 1024.0;
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    auto first = std::make_unique<TimedEditor>();
    const auto cold = first->secondsToReady();
    pumpMessagesFor (1000);
    const auto memoryFirst = helperMemoryMiB();

    auto second = std::make_unique<TimedEditor>();
    const auto warm = second->secondsToReady();
    pumpMessagesFor (1000);
    const auto memoryNext = helperMemoryMiB() - memoryFirst;

    second = nullptr;
    pumpMessagesFor (500);
    auto again = std::make_unique<TimedEditor>();
    const auto reopen = again->secondsToReady();

    std::printf ("editor cold=%.3f warm=%.3f reopen=%.3f mem_first=%.0f mem_next=%.0f\n", cold, warm, reopen, memoryFirst, memoryNext);

    again = nullptr;
    first = nullptr;
    WebHelperProcess::deleteInstance();
    return cold > 0.0 && warm > 0.0 && reopen > 0.0 ? 0 : 1;
}
