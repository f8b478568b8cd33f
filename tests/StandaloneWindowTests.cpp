/*
 * Runs KeloStandaloneWindow inside the test process and checks its look, its placement and the
 * dropping of files. settingsIn() and stereoOut() supply the constructor's arguments; the window
 * gets the settings as a raw pointer, so they are declared first and outlive it. The drop test
 * adds a page from a loopback server, a second program as the drag source and real pointer moves
 * through xdotool, and it pumps messages all along so that the window can react. What the page
 * received is read from the requests it sends back to the server.
 */
#include <gtest/gtest.h>
#include "standalone/KeloStandaloneWindow.h"
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"
#include "support/LoopbackServer.h"
#include "support/X11Windows.h"

namespace
{
    std::unique_ptr<juce::PropertiesFile> settingsIn (const juce::File& folder)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Kelo";
        options.filenameSuffix = "settings";
        options.folderName = folder.getFullPathName();
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return std::make_unique<juce::PropertiesFile> (options);
    }

    juce::Array<KeloStandaloneWindow::PluginInOuts> stereoOut()
    {
        juce::Array<KeloStandaloneWindow::PluginInOuts> channels;
        // No input channels and two output channels.
        channels.add ({ 0, 2 });
        return channels;
    }

    bool anyTextButtonVisible (juce::Component& window)
    {
        // Looks at direct children of the window, so buttons deeper inside the editor do not
        // count.
        for (auto* child : window.getChildren())
            if (dynamic_cast<juce::TextButton*> (child) != nullptr && child->isVisible())
                return true;
        return false;
    }
}

TEST (StandaloneWindow, HidesTheOptionsButtonAndFitsTheEditor)
{
    TemporaryHome home;
    auto settings = settingsIn (home.getFolder());
    KeloStandaloneWindow window ("Kelo", juce::Colours::black, settings.get(), stereoOut());

    EXPECT_TRUE (window.isUsingNativeTitleBar());
    // The constructor is given black, so this colour shows that the window sets its own.
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff141312));
    EXPECT_FALSE (anyTextButtonVisible (window));

    ASSERT_NE (window.getContentComponent(), nullptr);
    EXPECT_EQ (window.getContentComponent()->getWidth(), 1100);
    EXPECT_EQ (window.getContentComponent()->getHeight(), 700);

    // A new size lays the window out again, which must not bring the button back.
    window.setSize (1500, 1000);
    EXPECT_FALSE (anyTextButtonVisible (window));
}

TEST (StandaloneWindow, RestoresItsPositionInsideTheDisplay)
{
    TemporaryHome home;
    // userArea leaves out the parts of the display taken by panels, so it can be smaller than the
    // screen.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    struct PositionCase { int x, y; bool centred; const char* what; };
    // -100 in either coordinate counts as not saved, so a valid x of 50 is dropped too when y is
    // missing.
    const PositionCase cases[] = {
        { -100, -100, true, "nothing saved" },
        { 50, -100, true, "no windowY" },
        { 10000, 10000, false, "far off the screen" },
    };

    for (const auto& c : cases)
    {
        auto settings = settingsIn (home.getFolder());
        // Each turn opens the same file in the same home, so both values are written every time
        // and nothing carries over from the turn before.
        settings->setValue ("windowX", c.x);
        settings->setValue ("windowY", c.y);
        KeloStandaloneWindow window ("Kelo", juce::Colours::black, settings.get(), stereoOut());

        if (c.centred)
        {
            EXPECT_EQ (window.getX(), area.getCentreX() - window.getWidth() / 2) << c.what;
            EXPECT_EQ (window.getY(), area.getCentreY() - window.getHeight() / 2) << c.what;
        }
        else
        {
            // A position too far right and down is moved back just until the edges meet, not
            // centred.
            EXPECT_EQ (window.getRight(), area.getRight()) << c.what;
            EXPECT_EQ (window.getBottom(), area.getBottom()) << c.what;
        }
    }
}

namespace
{
    // Waits for a command without blocking the message thread, since the window under test lives
    // on it. A command that cannot start or exits with a code other than zero gives false.
    bool runWhilePumping (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command))
            return false;
        while (process.isRunning())
            pumpMessagesFor (20);
        return process.getExitCode() == 0;
    }
}

// Files dragged from a file manager onto the page arrive as a browser hands
// them over: a DOM drop with File objects whose bytes FileReader reads. Only
// the dropped regular file: a dropped folder and an address give nothing.
TEST (StandaloneWindow, FilesDroppedOnThePageArriveAsFiles)
{
    TemporaryHome home;
    // The window is not told an address here, so the port is a fixed one. It may be taken by
    // another process, hence the check that follows.
    LoopbackServer page (47813);
    ASSERT_TRUE (page.isListening());
    LoopbackServer::Response html;
    html.contentType = "text/html; charset=utf-8";
    // The page reports through image requests, which the server counts: first the number of files,
    // then name, size and bytes read for each. Cancelling dragover is what makes a browser allow
    // the drop.
    const juce::String text =
        "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0;height:100vh\"><script>"
        "document.addEventListener('dragover', function (e) { e.preventDefault(); });"
        "document.addEventListener('drop', function (e) {"
        "  e.preventDefault();"
        "  new Image().src = '/dropped/count/' + e.dataTransfer.files.length;"
        "  Array.from(e.dataTransfer.files).forEach(function (file) {"
        "    var reader = new FileReader();"
        "    reader.onload = function () { new Image().src = '/dropped/' + encodeURIComponent(file.name) + '/' + file.size + '/' + reader.result.byteLength; };"
        "    reader.readAsArrayBuffer(file);"
        "  });"
        "});</script>";
    html.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    page.serve ("/", html);

    const auto take = home.getFolder().getChildFile ("take one.wav");
    juce::MemoryBlock bytes;
    // Appends the lowest byte of i, so the content runs from 0 to 255 over and over.
    for (int i = 0; i < 1000; ++i)
        bytes.append (&i, 1);
    ASSERT_TRUE (take.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto folder = home.getFolder().getChildFile ("a folder");
    ASSERT_TRUE (folder.createDirectory());

    auto settings = settingsIn (home.getFolder());
    KeloStandaloneWindow window ("Kelo", juce::Colours::black, settings.get(), stereoOut());
    // Keeps the window clear of the point (100, 100), where the drag starts.
    window.setTopLeftPosition (400, 200);
    window.setVisible (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return page.requestsFor ("/") > 0; }));
    // The request shows that the page was asked for, not that its script has run, so it gets more
    // time.
    pumpMessagesFor (2000);

    juce::ChildProcess source;
    ASSERT_TRUE (source.start ({ KELO_DROP_SOURCE, "20", "20", juce::URL (take).toString (false), juce::URL (folder).toString (false),
                                 "https://example.com/elsewhere.wav" }));
    ASSERT_NE (waitForWindowNamed ("Kelo drop source", 10000).id, 0u);
    pumpMessagesFor (500);

    // Pressed on the source, moved in steps onto the page, released.
    const auto target = window.getScreenBounds().getCentre();
    ASSERT_TRUE (runWhilePumping ({ "xdotool", "mousemove", "100", "100", "mousedown", "1" }));
    for (int step = 1; step <= 12; ++step)
    {
        // Multiplying before dividing keeps the steps even and the last one exact: for a target x
        // of 950, step 1 gives 100 + 850 / 12 = 170 and step 12 gives 950.
        const auto x = 100 + (target.x - 100) * step / 12, y = 100 + (target.y - 100) * step / 12;
        ASSERT_TRUE (runWhilePumping ({ "xdotool", "mousemove", juce::String (x), juce::String (y) }));
        pumpMessagesFor (60);
    }
    pumpMessagesFor (300);
    ASSERT_TRUE (runWhilePumping ({ "xdotool", "mouseup", "1" }));

    // The space arrives as %20, and both numbers must be 1000: the size the File object states and
    // the bytes actually read.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return page.requestsFor ("/dropped/take%20one.wav/1000/1000") > 0; }, 10000))
        << page.requestsFor ("/dropped/count/1") << " drops of one file";
    pumpMessagesFor (500);
    // A folder or address passed on as a file would raise the count in the path to 2 or 3, and
    // this request would be missing.
    EXPECT_EQ (page.requestsFor ("/dropped/count/1"), 1) << "the folder and the address are not handed over";
    source.kill();
}
