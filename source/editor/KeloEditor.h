#pragma once

#include "editor/EditorGeometry.h"
#include "editor/EditorSizeConstrainer.h"
#include "plugin/KeloProcessor.h"
#include "progress/JobOutcome.h"
#include "webview/PageSession.h"
#include "webview/WebView.h"

#include <deque>

/** The plug-in window: a black area of whatever size the host gives, with
    the web view at the nearest allowed 11:7 size inside it, and the bridge
    through which the page asks the plug-in for things.
*/
class KeloEditor  : public juce::AudioProcessorEditor
{
public:
    static constexpr int defaultWidth = 1100, defaultHeight = 700;

    explicit KeloEditor (KeloProcessor&);
    ~KeloEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** A host's content scale: the page is zoomed to it, the sizes stay
        logical. Only a scale a display has is taken (EditorScale.h); any
        other is read as 1, and said once on standard error.
    */
    void setScaleFactor (float newScale) override;
    void parentHierarchyChanged() override;

    /** The page's call of the native function "sendToPlugin". */
    void handleSendToPlugin (const juce::Array<juce::var>& arguments, std::function<void (const juce::var&)> complete);

    /** Routes one parsed message from the page. */
    void dispatchPageMessage (const juce::var& message);

    /** Hands one message's JSON text to the page's __onPluginMessage. */
    void sendToPage (const juce::String& messageJsonText);

    /** Hands a job's answer to the page once, and keeps it until the page
        confirms that its listener took it (see PageSession): while the page
        is loading, gone, or has not spoken since it loaded, answers wait and
        go to it once it speaks; one it ran without a listener goes again at
        its next message.
    */
    void sendAnswer (const juce::String& messageJsonText);

    static constexpr size_t maximumWaitingAnswers = PageSession::maximumAnswers;

    /** The oldest drag handed to the page output has ended: the page is told
        ("drag-ended"). The web view calls it for each drag it started.
    */
    void fileDragEnded (bool dropped);

    /** Where the editor's output to the page goes: the web view, unless
        replaced (tests record it instead).
    */
    struct PageOutput
    {
        std::function<void (const juce::String& script)> runScript;
        std::function<void (const juce::File& file)> dragFile;

        /** Runs an answer's script and calls ended with whether the page
            took it; without it, answers go through runScript at once.
        */
        std::function<void (const juce::String& script, std::function<void (bool taken)> ended)> deliverScript;
    };

    /** A replaced output has no page that comes and goes: it counts as
        connected from the start.
    */
    void setPageOutput (PageOutput);

    WebView& getWebView() noexcept   { return webView; }

private:
    void keepToAllowedSize();
    void handOverAnswers();
    void refuse (const juce::String& requestType, const juce::String& id, FailureReason reason);
    void answerEnded (juce::uint64 deliveryNumber, bool taken);

    KeloProcessor& processor;
    EditorSizeConstrainer sizeConstrainer;
    bool desktopScaleApplied = false;
    WebView webView;
    PageOutput pageOutput;
    juce::Point<int> lastAskedFrom;   // the size outside the rules the host was last asked to change
    PageSession page;
    int jobsPage = 0;                  // this editor's page, to the plug-in's jobs

    struct DragUnderway
    {
        juce::String id, path;   // as the page sent them
    };
    static constexpr size_t maximumDragsUnderway = 64;   // beyond it a drag ends at once, not dropped
    std::deque<DragUnderway> dragsUnderway;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloEditor)
};
