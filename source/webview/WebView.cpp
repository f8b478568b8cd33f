#include "webview/WebView.h"

WebView::WebView (Options o)
    : options (std::move (o))
{
    setOpaque (true);
}

WebView::~WebView() = default;

void WebView::goToURL (const juce::String& address)
{
    currentAddress = address;
    repaint();
}

void WebView::evaluateJavascript (const juce::String&)
{
}

void WebView::startFileDrag (const juce::File& file)
{
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, this);
}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::grey);
    g.drawFittedText ("The web view is not available here.", getLocalBounds().reduced (20), juce::Justification::centred, 2);
}
