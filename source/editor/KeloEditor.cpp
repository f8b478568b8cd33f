#include "editor/KeloEditor.h"
#include "webview/DesktopScale.h"
#include "editor/EditorScale.h"
#include "editor/Bridge.h"
#include "editor/HostActions.h"
#include "editor/WebAppOrigin.h"
#include "export/ExportJob.h"
#include "formats/Metadata.h"
#include "jobs/JobBoard.h"
#include "webview/PageShim.h"
#include "webview/X11ErrorGuard.h"

#include <atomic>
#include <iostream>
#include <utility>

namespace
{
    // A member as the text it is; an object or an array is none (the
    // framework's text of an object is its address).
    juce::String textMember (const juce::var& object, const char* name)
    {
        const auto value = object.getProperty (name, {});
        return value.isObject() || value.isArray() ? juce::String() : value.toString();
    }

    bool asksForProgress (const juce::var& payload)
    {
        const auto asked = payload.getProperty ("progress", {});
        return asked.isBool() && (bool) asked;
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
    pageOutput.deliverScript = [this] (const juce::String& script, std::function<void (bool)> ended) { webView.evaluateJavascript (script, std::move (ended)); };

    page.origin = originOf (getWebAppOrigin());
    webView.onDocumentCommitted = [this] (const juce::String& address) { page = onCommitted (std::move (page), originOf (address)); };
    webView.onPageGone = [this] { page = onGone (std::move (page)); };
    webView.onFileDragEnded = [this] (bool dropped) { fileDragEnded (dropped); };

    jobsPage = processor.getJobs().addPage (jobsPageOf (this));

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
    setConstrainer (&sizeConstrainer);

    webView.goToURL (getWebAppOrigin());
    setSize (defaultWidth, defaultHeight);
}

// The desktop's scale where the framework does not see it (Xft.dpi,
// GDK_SCALE), once the editor is placed: a plug-in wrapper first sets its own
// scale on a new editor. A host that gives a content scale later replaces it.
void KeloEditor::parentHierarchyChanged()
{
    if (getParentComponent() == nullptr || std::exchange (desktopScaleApplied, true))
        return;

    if (const auto beyond = scaleBeyondTheFrameworks(); beyond > 1.0)
        setScaleFactor ((float) beyond);
}

KeloEditor::~KeloEditor() = default;

void KeloEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void KeloEditor::resized()
{
    keepToAllowedSize();
}

// Every scale reaches the editor here: an LV2 host's ui:scaleFactor (read by
// the framework as a number whatever its type), a VST3 host's content scale,
// the desktop's. The wrapper asks the host for the editor's size times it.
void KeloEditor::setScaleFactor (float newScale)
{
    const auto bounded = boundedEditorScale (newScale);

    if (bounded != newScale)
    {
        static std::atomic<bool> said { false };

        if (! said.exchange (true))
            std::cerr << "Kelo: a scale of " << newScale << " is not one a display has (" << EditorScaleRules::smallest << " to "
                      << EditorScaleRules::largest << "); the editor is drawn at 1" << std::endl;
    }

    AudioProcessorEditor::setScaleFactor (bounded);
    webView.scaleChanged();
}

// A host may apply any size without asking: the editor takes it, and the
// page gets the nearest allowed size inside it. A host that resizes its
// window to the size the editor asks for is asked once for that size; one
// that refuses keeps its size, with black around the page. An LV2 host is
// not asked: it may keep the size as its window's minimum.
void KeloEditor::keepToAllowedSize()
{
    const juce::Point<int> given (getWidth(), getHeight());
    const auto requests = processor.wrapperType == juce::AudioProcessor::wrapperType_LV2 ? HostSizeRequests::mayKeepItAsTheMinimum
                                                                                         : HostSizeRequests::resizeTheWindow;
    const auto layout = layOutEditor (given, lastAskedFrom, requests);
    webView.setBounds (layout.page);

    if (! layout.sizeToAsk)
        return;

    lastAskedFrom = given;
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<KeloEditor> (this), given, asked = *layout.sizeToAsk]
    {
        if (self != nullptr && juce::Point<int> (self->getWidth(), self->getHeight()) == given)
            self->setSize (asked.x, asked.y);
    });
}

void KeloEditor::setPageOutput (PageOutput output)
{
    pageOutput = std::move (output);
    page = onReady (std::move (page));
}

void KeloEditor::handleSendToPlugin (const juce::Array<juce::var>& arguments, std::function<void (const juce::var&)> complete)
{
    if (! arguments.isEmpty() && arguments.getReference (0).isString())
        dispatchPageMessage (parsePageJson (arguments.getReference (0).toString()));
    else
        dispatchPageMessage ({});   // no text: as malformed as text that is no JSON

    if (complete)
        complete ({});
}

void KeloEditor::dispatchPageMessage (const juce::var& message)
{
    const auto refusal = refusalReason (message);

    if (! message.isObject())
    {
        refuse ({}, {}, refusal);
        return;
    }

    const auto type = textMember (message, "type");
    const auto payload = message.getProperty ("payload", {});

    if (type == "ui-ready")
    {
        page = onGreeted (std::move (page), asksForRefusals (payload));
        sendToPage (connectedGreeting (processor.getPreparedSampleRate()));
    }

    // A page that speaks runs: what waits is handed to it, and what it had
    // no listener for goes again when it says it is ready again. Answers
    // still on their way to it stay on their way.
    if (type == "ui-ready" || page.stage != PageSession::Stage::ready)
    {
        page = onReady (std::move (page));
        handOverAnswers();
    }

    if (refusal != FailureReason::none)
    {
        refuse (type, jobIdOf (payload), refusal);
        return;
    }

    if (type == "open-url")
    {
        openExternalUrl (payload);
    }
    else if (type == "save-audio")
    {
        const auto request = readSaveRequest (jobIdOf (payload), textMember (payload, "url"),
                                              textMember (payload, "filename"), buildMetadata (payload));

        if (request.id.isNotEmpty())
            processor.getJobs().startSave (request, { request.id, asksForProgress (payload), jobsPage,
                                                      [id = request.id] (const JobResult& result) { return saveAnswerJson (id, result.path, result.failure); } });
    }
    else if (type == "export-audio")
    {
        const auto job = readExportRequest (payload);

        if (job.id.isNotEmpty())
            processor.getJobs().startExport (job, { job.id, asksForProgress (payload), jobsPage,
                                                    [id = job.id, take = job.take] (const JobResult& result) { return exportAnswerJson (id, result.path, take, result.failure); } });
    }
    else if (type == "cancel-job")
    {
        processor.getJobs().cancel (jobIdOf (payload));
    }
    else if (type == "list-jobs")
    {
        sendToPage (jobListJson (processor.getJobs().takeOver (jobsPage)));
    }
    else if (type == "start-drag")
    {
        // The page is told how it ended, with the path as it sent it; a drag
        // that may not start ends at once, not dropped. So does one beyond
        // the drags kept: the output ends those it was handed in their
        // order, and each end must find its own.
        const auto wishedName = textMember (payload, "as");
        const DragUnderway drag { jobIdOf (payload), textMember (payload, "path") };

        if (dragsUnderway.size() >= maximumDragsUnderway)
        {
            sendAnswer (dragEndedJson (drag.id, drag.path, false));
            return;
        }

        dragsUnderway.push_back (drag);

        if (! startFileDrag (drag.path, wishedName, pageOutput.dragFile))
        {
            dragsUnderway.pop_back();
            sendAnswer (dragEndedJson (drag.id, drag.path, false));
        }
    }
    else if (type == "reveal-library")
    {
        revealLibraryFolder();
    }
}

// A page that did not ask hears nothing of what it sent in vain, as before.
void KeloEditor::refuse (const juce::String& requestType, const juce::String& id, FailureReason reason)
{
    if (page.refusalsAsked)
        sendToPage (refusalJson (requestType, id, reason));
}

void KeloEditor::fileDragEnded (bool dropped)
{
    if (dragsUnderway.empty())
        return;

    const auto drag = dragsUnderway.front();
    dragsUnderway.pop_front();
    sendAnswer (dragEndedJson (drag.id, drag.path, dropped));
}

void KeloEditor::sendToPage (const juce::String& messageJsonText)
{
    if (pageOutput.runScript)
        pageOutput.runScript (pageScriptFor (messageJsonText));
}

void KeloEditor::sendAnswer (const juce::String& messageJsonText)
{
    // A replaced output takes everything at once.
    if (! pageOutput.deliverScript)
    {
        sendToPage (messageJsonText);
        return;
    }

    page = onAnswer (std::move (page), messageJsonText);
    handOverAnswers();
}

void KeloEditor::handOverAnswers()
{
    auto handover = handOver (std::move (page));
    page = std::move (handover.session);

    for (const auto number : handover.deliveryNumbers)
    {
        // An earlier one's result may have come at once, and changed the session.
        const auto* answer = findAnswer (page, number);

        if (answer == nullptr || answer->delivery != PendingAnswer::Delivery::inFlight)
            continue;

        pageOutput.deliverScript (pageScriptTakingMessage (answer->messageJson, number),
                                  [self = juce::Component::SafePointer<KeloEditor> (this), number] (bool taken)
                                  {
                                      if (self != nullptr)
                                          self->answerEnded (number, taken);
                                  });
    }
}

void KeloEditor::answerEnded (juce::uint64 deliveryNumber, bool taken)
{
    page = taken ? onConfirmed (std::move (page), deliveryNumber) : onDeclined (std::move (page), deliveryNumber);

    // What it took makes room for what waits behind it.
    handOverAnswers();
}
