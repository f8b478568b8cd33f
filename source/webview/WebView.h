#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include "webview/HelperProtocol.h"
#include "webview/HostKeys.h"
#include "webview/PageZoom.h"

#include <map>

/** The editor's web view: a component that shows a web page, run by our web
    helper program and embedded here through XEmbed, and that lets the page
    call named native functions the way the framework's page-side library
    expects (window.__JUCE__). Where no helper can run (no display, no helper
    program) it shows a short message instead.
*/
class WebView  : public juce::Component,
                 public juce::FileDragAndDropTarget
{
public:
    struct Options
    {
        juce::StringArray nativeFunctions;   // announced to the page
        juce::String origin;                 // the only origin whose top-level page reaches them
        juce::File settingsFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelo");
    };

    explicit WebView (Options);
    ~WebView() override;

    void goToURL (const juce::String& address);

    /** Runs a script in the page without waiting for a result, only while
        the top frame's document is of the options' origin.
    */
    void evaluateJavascript (const juce::String& script);

    /** The same, and ended is called (on the message thread) once the script
        has run: with true when it evaluated to true, with false when it
        evaluated to anything else, failed, or could not be sent. Never called
        when the helper went away first (onPageGone says so).
    */
    void evaluateJavascript (const juce::String& script, std::function<void (bool evaluatedToTrue)> ended);

    /** Starts an external drag of one file, copy only. Started by the helper,
        whose window holds the mouse button the user pressed in the page.
        Each drag ends with one call of onFileDragEnded, in the order they
        were started.
    */
    void startFileDrag (const juce::File& file);

    /** Called on the message thread when a drag ends: dropped, or not (given
        up, refused by the target, never started, or its helper went away).
    */
    std::function<void (bool dropped)> onFileDragEnded;

    /** Called on the message thread when the page calls a native function;
        the call must be completed exactly once.
    */
    std::function<void (const juce::String& name, const juce::Array<juce::var>& arguments,
                        std::function<void (const juce::var& result)> complete)> onNativeFunctionCall;

    /** Called on the message thread when a page has finished loading. */
    std::function<void (const juce::String& address)> onPageLoaded;

    /** Called on the message thread when a new document is in the top frame,
        with its address: the one before it is gone. A load that never
        commits (refused, failed) leaves the page as it was.
    */
    std::function<void (const juce::String& address)> onDocumentCommitted;

    /** Called on the message thread when the page shown so far is gone
        without a new document: its web process died (it is reloaded), or
        its helper died and a new one takes over, or the helper is gone.
    */
    std::function<void()> onPageGone;

    /** To be called when the view's scale on the screen may have changed (a
        host's content scale): the page is zoomed to match it.
    */
    void scaleChanged();

    bool isInterestedInFileDrag (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray&, int x, int y) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void handleFrame (const HelperProtocol::Frame&);
    void handlePageMessage (const juce::String& text);
    void scriptEnded (juce::uint64 number, bool evaluatedToTrue);
    void dragEnded (bool dropped);
    void endEveryDrag();
    void updateShownState();
    void openInHelperOnce();
    void navigate (const juce::String& address);
    double screenScale() const;
    void sendZoom();

    Options options;
    uint32_t viewId = 0;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    juce::String lastAddress;
    bool showing = false;   // on screen at the last check
    bool blanked = false;   // hidden after being shown: showing about:blank
    bool openAttempted = false;   // the helper was asked for a page (the view had a window)
    static constexpr size_t maximumAwaitingConfirmation = 256;
    juce::uint64 nextConfirmation = 1;
    std::map<juce::uint64, std::function<void (bool)>> awaitingConfirmation;
    size_t dragsUnderway = 0;   // started in the helper, not yet ended
    RecentlyForwardedKeys forwardedKeys;
    double userZoom = 1.0;
    double zoomSent = 0.0;   // what the helper was last told, 0 when nothing yet

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
