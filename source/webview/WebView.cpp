#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "webview/WebView.h"
#include "webview/PageShim.h"
#include "webview/WebHelperProcess.h"
#include "webview/PageZoom.h"
#include "webview/DroppedFiles.h"

WebView::WebView (Options o)
    : options (std::move (o))
{
    setOpaque (true);
}

// The helper and its page start when the view first has a window of its own
// or inside a host's: a host that creates and deletes an editor only to learn
// whether there is one starts nothing.
void WebView::openInHelperOnce()
{
    if (openAttempted || getPeer() == nullptr)
        return;

    openAttempted = true;
    userZoom = readSavedPageZoom (options.settingsFolder);

    // The shim for the page's world and the relay for the bridge's world, in one payload.
    const auto origin = originOf (options.origin);
    const auto scripts = makePageShimScript (options.nativeFunctions, origin) + juce::String::charToString (HelperProtocol::scriptSeparator)
                       + makeBridgeRelayScript (origin);

    viewId = WebHelperProcess::getInstance()->openView (scripts,
                                                        [this] (const HelperProtocol::Frame& frame) { handleFrame (frame); });

    if (viewId != 0 && lastAddress.isNotEmpty() && ! blanked)
        navigate (lastAddress);

    repaint();
}

namespace
{
    // The framework's embedding posts calls to itself from X events without a
    // weak reference. Cut it off from its client first, then delete it only
    // after every call already posted has run.
    void retire (std::unique_ptr<juce::XEmbedComponent> embedded)
    {
        if (embedded == nullptr)
            return;

        embedded->removeClient();

        if (auto* parent = embedded->getParentComponent())
            parent->removeChildComponent (embedded.get());

        // A call still queued when the framework shuts down is deleted with
        // the queue, after the window system has gone: deleting the
        // embedding then would open a new display only to fail on it (an X
        // error that ends a program or a host). Then it is left as it is:
        // the process or the module is ending.
        struct Retired
        {
            std::unique_ptr<juce::XEmbedComponent> embedding;

            ~Retired()
            {
                if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
                    (void) embedding.release();
            }
        };

        auto lastOwner = std::make_shared<Retired>();
        lastOwner->embedding = std::move (embedded);
        juce::MessageManager::callAsync ([lastOwner] {});
    }
}

WebView::~WebView()
{
    retire (std::move (embedded));

    if (viewId != 0)
        if (auto* helper = WebHelperProcess::getInstanceWithoutCreating())
            helper->closeView (viewId);
}

void WebView::goToURL (const juce::String& address)
{
    lastAddress = address;

    // Loads at once once the view has a window, also before it is first on
    // screen; only a view that was shown and then hidden waits with a blank page.
    if (! blanked)
        navigate (address);
}

void WebView::navigate (const juce::String& address)
{
    if (viewId != 0)
        WebHelperProcess::getInstance()->send (viewId, HelperProtocol::navigate, address);
}

void WebView::evaluateJavascript (const juce::String& script)
{
    if (viewId != 0)
        WebHelperProcess::getInstance()->send (viewId, HelperProtocol::evaluate, scriptForOriginOnly (originOf (options.origin), script));
}

void WebView::evaluateJavascript (const juce::String& script, std::function<void (bool)> ended)
{
    if (viewId == 0)
    {
        ended (false);
        return;
    }

    // Every script sent gets its result back while its helper lives; this
    // only bounds what a helper that never answers could make grow. The
    // oldest is forgotten, and counts as not taken.
    if (awaitingConfirmation.size() >= maximumAwaitingConfirmation)
    {
        auto oldest = std::move (awaitingConfirmation.begin()->second);
        awaitingConfirmation.erase (awaitingConfirmation.begin());
        oldest (false);
    }

    const auto number = nextConfirmation++;
    awaitingConfirmation[number] = std::move (ended);

    if (! WebHelperProcess::getInstance()->send (viewId, HelperProtocol::evaluateAndConfirm,
                                                 juce::String (number) + "\n" + scriptForOriginOnly (originOf (options.origin), script)))
        scriptEnded (number, false);
}

void WebView::scriptEnded (juce::uint64 number, bool evaluatedToTrue)
{
    const auto found = awaitingConfirmation.find (number);

    if (found == awaitingConfirmation.end())
        return;

    auto ended = std::move (found->second);
    awaitingConfirmation.erase (found);
    if (ended)
        ended (evaluatedToTrue);
}

void WebView::startFileDrag (const juce::File& file)
{
    if (viewId != 0 && WebHelperProcess::getInstance()->send (viewId, HelperProtocol::startDrag, juce::URL (file).toString (false)))
        ++dragsUnderway;
    else if (onFileDragEnded)
        onFileDragEnded (false);
}

void WebView::dragEnded (bool dropped)
{
    if (dragsUnderway == 0)
        return;

    --dragsUnderway;
    if (onFileDragEnded)
        onFileDragEnded (dropped);
}

// The helper that ran them is gone: no drag of it can still be dropped.
void WebView::endEveryDrag()
{
    while (dragsUnderway > 0)
        dragEnded (false);
}

void WebView::handleFrame (const HelperProtocol::Frame& frame)
{
    switch (frame.command)
    {
        case HelperProtocol::plugReady:
        {
            const auto windowId = (unsigned long) juce::String (frame.payload).getLargeIntValue();
            retire (std::move (embedded));
            embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
            embedded->setBounds (getLocalBounds());
            updateShownState();
            zoomSent = 0.0;
            sendZoom();
            break;
        }

        case HelperProtocol::zoomKey:
            if (const auto step = readZoomStep (juce::String (frame.payload)))
            {
                // Another editor may have changed it since this one opened.
                userZoom = nextPageZoom (readSavedPageZoom (options.settingsFolder), *step);
                savePageZoom (options.settingsFolder, userZoom);
                sendZoom();
            }
            break;

        case HelperProtocol::pageMessage:
            handlePageMessage (juce::String::fromUTF8 (frame.payload.data(), (int) frame.payload.size()));
            break;

        case HelperProtocol::loadFinished:
            if (onPageLoaded)
                onPageLoaded (juce::String::fromUTF8 (frame.payload.data(), (int) frame.payload.size()));
            break;

        case HelperProtocol::scriptRan:
        case HelperProtocol::scriptDeclined:
            scriptEnded ((juce::uint64) juce::String (frame.payload).getLargeIntValue(), frame.command == HelperProtocol::scriptRan);
            break;

        case HelperProtocol::unhandledKey:
            if (const auto key = readUnhandledKey (frame.payload))
                if (auto* peer = getPeer(); peer != nullptr && forwardedKeys.isNew (*key))
                    forwardKeyToHost ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), *key);
            break;

        case HelperProtocol::dragEnded:
            dragEnded (frame.payload == "dropped");
            break;

        case HelperProtocol::documentCommitted:
            // Results of scripts handed to the document before it still come.
            if (onDocumentCommitted)
                onDocumentCommitted (juce::String::fromUTF8 (frame.payload.data(), (int) frame.payload.size()));
            break;

        case HelperProtocol::webProcessGone:
            if (onPageGone)
                onPageGone();
            break;

        case HelperProtocol::helperRestarted:
            // A new helper took over; its plug arrives as for a new view. The
            // old one's results never come.
            awaitingConfirmation.clear();
            endEveryDrag();
            navigate (blanked ? juce::String ("about:blank") : lastAddress);
            if (onPageGone)
                onPageGone();
            break;

        default:
            // The helper has gone for good: the page with it.
            viewId = 0;
            awaitingConfirmation.clear();
            endEveryDrag();
            retire (std::move (embedded));
            repaint();
            if (onPageGone)
                onPageGone();
            break;
    }
}

void WebView::handlePageMessage (const juce::String& text)
{
    const auto call = readNativeCall (text);

    if (! call.valid)
        return;

    const juce::WeakReference<WebView> self (this);
    const auto complete = [self, resultId = call.resultId] (const juce::var& result)
    {
        if (auto* view = self.get())
            view->evaluateJavascript (completionScript (resultId, result));
    };

    if (onNativeFunctionCall && options.nativeFunctions.contains (call.name))
        onNativeFunctionCall (call.name, call.arguments, complete);
    else
        complete ({});
}

// A hidden view shows a blank page; shown again, it goes back to the last address.
void WebView::updateShownState()
{
    openInHelperOnce();

    const auto nowShown = isShowing();
    const auto wasShowing = std::exchange (showing, nowShown);

    if (embedded != nullptr)
    {
        if (nowShown && embedded->getParentComponent() == nullptr)
            addAndMakeVisible (*embedded);
        else if (! nowShown && embedded->getParentComponent() != nullptr)
            removeChildComponent (embedded.get());
    }

    if (wasShowing && ! nowShown)
    {
        blanked = true;
        navigate ("about:blank");
    }
    else if (nowShown && blanked)
    {
        blanked = false;
        navigate (lastAddress);
    }
}

void WebView::visibilityChanged()       { updateShownState(); }
void WebView::parentHierarchyChanged()  { updateShownState(); }

void WebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
    sendZoom();
}

// The embedded window is placed by the framework only when its own component
// moves in its parent; moved alone (the page centred again in an editor of
// another size), the view takes its window along.
void WebView::moved()
{
    if (embedded != nullptr)
        embedded->updateEmbeddedBounds();
}

// A transform above the view changes its size on the screen without
// resizing it: the embedded window is sized again, now and once the host has
// resized its window to the new scale.
// The window system's drop goes to the top-level window, here the framework's,
// never to the page's embedded window: it is handed on to the page.
bool WebView::isInterestedInFileDrag (const juce::StringArray&)
{
    return viewId != 0;
}

void WebView::filesDropped (const juce::StringArray& dropped, int x, int y)
{
    const auto files = droppedFilesForPage (dropped);

    if (viewId == 0 || files.isEmpty())
        return;

    const juce::Point<int> inPage (juce::roundToInt (x / userZoom), juce::roundToInt (y / userZoom));
    WebHelperProcess::getInstance()->send (viewId, HelperProtocol::dropFiles,
                                           dropFilesPayload (originOf (options.origin), inPage, files));
}

void WebView::scaleChanged()
{
    const auto update = [] (WebView& view)
    {
        if (view.embedded != nullptr)
            view.embedded->updateEmbeddedBounds();
        view.sendZoom();
    };

    update (*this);
    juce::MessageManager::callAsync ([self = juce::WeakReference<WebView> (this), update]
                                     {
                                         if (auto* view = self.get())
                                             update (*view);
                                     });
}

// Device pixels per logical pixel of this view: the framework's scale of the
// window (the desktop's) times any transform above it (a host's content scale).
double WebView::screenScale() const
{
    auto* peer = getPeer();

    if (peer == nullptr || getWidth() <= 0)
        return 1.0;

    const auto inPeer = peer->getComponent().getLocalArea (this, getLocalBounds().toFloat());
    return (double) inPeer.getWidth() / getWidth() * peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();
}

void WebView::sendZoom()
{
    const auto zoom = shownPageZoom (userZoom, screenScale());

    if (viewId == 0 || embedded == nullptr || std::abs (zoom - zoomSent) < 0.001)
        return;

    zoomSent = zoom;
    WebHelperProcess::getInstance()->send (viewId, HelperProtocol::setZoom, juce::String (zoom, 4));
}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (viewId == 0 && openAttempted)
    {
        g.setColour (juce::Colours::grey);
        g.drawFittedText ("Kelo's page cannot be shown here: no display, or the web helper is missing.",
                          getLocalBounds().reduced (24), juce::Justification::centred, 3);
    }
}
