#include "editor/KeloEditor.h"
#include "editor/Bridge.h"
#include "editor/HostActions.h"
#include "editor/WebAppOrigin.h"
#include "export/ExportJob.h"
#include "export/Metadata.h"
#include "library/SaveJob.h"
#include "webview/X11ErrorGuard.h"

namespace
{
    constexpr int minimumWidth = 660,  minimumHeight = 420;
    constexpr int maximumWidth = 2200, maximumHeight = 1400;

    juce::String textMember (const juce::var& object, const char* name)
    {
        return object.getProperty (name, {}).toString();
    }
}

KeloEditor::KeloEditor (KeloProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      webView (WebView::Options { { "sendToPlugin" }, getWebAppOrigin() })
{
    setOpaque (true);
    keepX11ErrorsFromTheHost();

    pageOutput.runScript = [this] (const juce::String& script) { webView.evaluateJavascript (script); };
    pageOutput.dragFile  = [this] (const juce::File& file)     { webView.startFileDrag (file); };

    webView.onNativeFunctionCall = [this] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                           std::function<void (const juce::var&)> complete)
    {
        if (name == "sendToPlugin")
            handleSendToPlugin (arguments, std::move (complete));
        else
            complete ({});
    };

    addAndMakeVisible (webView);

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    getConstrainer()->setFixedAspectRatio (11.0 / 7.0);

    webView.goToURL (getWebAppOrigin());
    setSize (defaultWidth, defaultHeight);
}

KeloEditor::~KeloEditor() = default;

void KeloEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void KeloEditor::resized()
{
    webView.setBounds (getLocalBounds());
}

void KeloEditor::setPageOutput (PageOutput output)
{
    pageOutput = std::move (output);
}

void KeloEditor::handleSendToPlugin (const juce::Array<juce::var>& arguments, std::function<void (const juce::var&)> complete)
{
    if (! arguments.isEmpty() && arguments.getReference (0).isString())
        dispatchPageMessage (parsePageJson (arguments.getReference (0).toString()));

    if (complete)
        complete ({});
}

void KeloEditor::dispatchPageMessage (const juce::var& message)
{
    if (! message.isObject())
        return;

    const auto type = textMember (message, "type");
    const auto payload = message.getProperty ("payload", {});

    if (type == "ui-ready")
    {
        sendToPage (connectedGreeting());
    }
    else if (type == "open-url")
    {
        openExternalUrl (payload);
    }
    else if (type == "save-audio")
    {
        const auto metadata = buildMetadata (payload);
        startSaveJob (*this, textMember (payload, "id"), textMember (payload, "url"),
                      textMember (payload, "filename"), metadata);
    }
    else if (type == "export-audio")
    {
        startExport (*this, payload);
    }
    else if (type == "start-drag")
    {
        const auto wishedName = textMember (payload, "as");
        startFileDrag (textMember (payload, "path"), wishedName, pageOutput.dragFile);
    }
    else if (type == "reveal-library")
    {
        revealLibraryFolder();
    }
}

void KeloEditor::sendToPage (const juce::String& messageJsonText)
{
    if (pageOutput.runScript)
        pageOutput.runScript (pageScriptFor (messageJsonText));
}
