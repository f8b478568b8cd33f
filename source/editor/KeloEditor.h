#pragma once

#include "plugin/KeloProcessor.h"
#include "webview/PageSession.h"
#include "webview/WebView.h"

/** The allowed editor size nearest to what a host forced on it: within the
    size limits, at the 11:7 ratio, the largest that fits inside the forced
    size (or the smallest allowed, when that is smaller still).
*/
juce::Point<int> nearestAllowedEditorSize (int width, int height);

/** The plug-in window: a black, resizable 11:7 area filled by the web view,
    and the bridge through which the page asks the plug-in for things.
*/
class KeloEditor  : public juce::AudioProcessorEditor
{
public:
    static constexpr int defaultWidth = 1100, defaultHeight = 700;

    explicit KeloEditor (KeloProcessor&);
    ~KeloEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** A host's content scale: the page is zoomed to it, the sizes stay logical. */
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
    void answerEnded (juce::uint64 deliveryNumber, bool taken);

    KeloProcessor& processor;
    bool desktopScaleApplied = false;
    WebView webView;
    PageOutput pageOutput;
    juce::Point<int> lastForcedSize;   // a size outside the rules that we have asked the host to correct
    PageSession page;
    int jobsPage = 0;                  // this editor's page, to the plug-in's jobs

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloEditor)
};
