#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's web view: a component that shows a web page and lets the page
    call named native functions, the way the page-side library of the
    framework's native integration expects (window.__JUCE__).
*/
class WebView  : public juce::Component
{
public:
    struct Options
    {
        juce::File dataFolder;   // shared browser data: cookies, storage, cache
    };

    explicit WebView (Options);
    ~WebView() override;

    void goToURL (const juce::String& address);

    /** Runs a script in the page without waiting for a result. */
    void evaluateJavascript (const juce::String& script);

    /** Starts an external drag of one file, copy only, from the current mouse gesture. */
    void startFileDrag (const juce::File& file);

    /** Called on the message thread when the page calls a native function;
        the call must be completed exactly once.
    */
    std::function<void (const juce::String& name, const juce::Array<juce::var>& arguments,
                        std::function<void (const juce::var& result)> complete)> onNativeFunctionCall;

    void paint (juce::Graphics&) override;

private:
    Options options;
    juce::String currentAddress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
