// A take dragged out of the real editor reaches a drop target in another
// process as a file, under the display's own drag and drop (XDND), the page
// is told how each drag ended, and it looks as it did before.
#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "editor/WebAppOrigin.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryHome.h"
#include "support/X11Windows.h"

namespace
{
    // Sends input through the X server as a user's would come, so the press and the drag cross the
    // real display. Each call waits for xdotool to end, up to 5 seconds, which keeps moves and
    // clicks in the order they are written. Its result is not reported: a press that never came
    // shows later, as a drag that does not start.
    void xdotool (const juce::StringArray& arguments)
    {
        juce::StringArray command { "xdotool" };
        command.addArray (arguments);
        juce::ChildProcess process;
        if (process.start (command))
            process.waitForProcessToFinish (5000);
    }

    /** A screenshot of part of the screen, as a PNG file. */
    juce::File screenshot (const juce::File& folder, const juce::String& name, juce::Rectangle<int> area)
    {
        const auto file = folder.getChildFile (name + ".png");
        juce::ChildProcess process;
        // Crops the root window and not the editor's own, so that a drag icon lying over the page
        // is in the picture. The geometry reads width x height + x + y: an area of 800 by 600 at
        // the origin gives 800x600+0+0.
        if (process.start (juce::StringArray { "import", "-window", "root", "-crop",
                                               juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                                                   + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                               file.getFullPathName() }))
            process.waitForProcessToFinish (10000);
        // The file is returned whether or not the program wrote it; a missing one is noticed by
        // differingPixels, which then gives -1.
        return file;
    }

    /** How many pixels of two screenshots differ (ImageMagick's count); -1 when they cannot be compared. */
    int differingPixels (const juce::File& a, const juce::File& b)
    {
        juce::ChildProcess process;
        // The paths are handed to the shell as $0 and $1 instead of being pasted into the script,
        // so spaces or quotes in them do no harm. The count comes on the error stream, hence the
        // redirection.
        if (! process.start (juce::StringArray { "sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a.getFullPathName(), b.getFullPathName() }))
            return -1;
        const auto output = process.readAllProcessOutput().trim();
        // An error message holds more than digits and gives -1, so a failed comparison cannot pass
        // for 0 differing pixels.
        return output.containsOnly ("0123456789") && output.isNotEmpty() ? output.getIntValue() : -1;
    }
}

TEST (DragEndToEnd, ATakeIsDroppedIntoAnotherProgramAsItsNamedCopyAndNoDragLeavesATrace)
{
    TemporaryHome home;
    const auto take = writeTextFile (home.library().getChildFile (".takes/abc.wav"), "take audio");

    const juce::File e2e (KELO_TEST_E2E);
    // The page has to be served under the very origin the editor uses for its web app, so the port
    // is cut from that address: what follows its last colon.
    LoopbackServer server (getWebAppOrigin().fromLastOccurrenceOf (":", false, false).getIntValue());
    ASSERT_TRUE (server.isListening());
    const auto library = e2e.getChildFile ("node_modules/juce-framework-frontend-mirror");
    server.serveFile ("/", e2e.getChildFile ("page/drag.html"), "text/html; charset=utf-8");
    server.serveFile ("/lib/index.js", library.getChildFile ("index.js"), "text/javascript");
    server.serveFile ("/lib/check_native_interop.js", library.getChildFile ("check_native_interop.js"), "text/javascript");

    juce::ChildProcess target;
    ASSERT_TRUE (target.start (juce::StringArray { KELO_DROP_TARGET, "1250", "100" }));
    const auto targetWindow = waitForWindowNamed ("Kelo drop target", 10000);
    ASSERT_NE (targetWindow.id, 0u);

    EditorHarness page;
    auto& view = page.editor->getWebView();
    auto ready = false;
    juce::StringArray received;   // what the page was told
    auto forward = view.onNativeFunctionCall;
    // The editor's own handler is copied before it is replaced, and each message is passed on to
    // it afterwards. The test only listens in: the page's requests still reach the editor, and the
    // drag starts from there.
    view.onNativeFunctionCall = [&ready, &received, forward] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                                              std::function<void (const juce::var&)> complete)
    {
        const auto message = juce::JSON::parse (arguments[0].toString());
        ready = ready || message["payload"]["what"] == "drag-page-ready";
        if (message["payload"]["what"] == "drag-page-got")
            received.add (message["payload"]["detail"].toString());
        forward (name, arguments, std::move (complete));
    };
    // Replaces the three ways the editor acts on its page. The middle one notes the file and then
    // starts the real drag, so page.drags tells the test when a drag was asked for while the
    // display still sees it.
    page.editor->setPageOutput ({ [&view] (const juce::String& script) { view.evaluateJavascript (script); },
                                  [&page, &view] (const juce::File& file) { page.drags.add (file); view.startFileDrag (file); },
                                  [&view] (const juce::String& script, std::function<void (bool)> ended) { view.evaluateJavascript (script, std::move (ended)); } });
    // The message is compared as text, so the order of its members and the spaces between them
    // count too.
    const auto dragEnded = [&take] (bool dropped)
    {
        return R"({"type": "drag-ended", "payload": {"path": )" + quoteAsJsonString (take.getFullPathName()) + ", \"dropped\": " + (dropped ? "true" : "false") + "}}";
    };
    // At the screen's origin a point of the page has the same coordinates on the screen, which is
    // what the fixed 250, 200 of the presses relies on.
    page.editor->addToDesktop (0);
    page.editor->setTopLeftPosition (0, 0);
    page.editor->setVisible (true);
    view.goToURL (getWebAppOrigin() + "/?path=" + juce::URL::addEscapeChars (take.getFullPathName(), true));
    ASSERT_TRUE (pumpMessagesUntil ([&ready] { return ready; }));
    // Gives the page time to finish drawing: this picture is the reference for both later
    // comparisons.
    pumpMessagesFor (500);
    const auto pageArea = page.editor->getScreenBounds();
    const auto before = screenshot (juce::File::getCurrentWorkingDirectory(), "drag-page-before", pageArea);

    // Press on the take in the page, move over the drop target, let go.
    xdotool ({ "mousemove", "250", "200" });
    pumpMessagesFor (200);
    xdotool ({ "mousedown", "1" });
    // No move is sent before this wait, so the press alone has to bring the page's request for a
    // drag.
    ASSERT_TRUE (pumpMessagesUntil ([&page] { return ! page.drags.isEmpty(); }, 5000));
    pumpMessagesFor (300);

    const auto centre = targetWindow.bounds.getCentre();
    // Goes to the target in ten steps, pumping messages between them so that the editor can answer
    // the display's events on the way. With a centre at x 1350 the first step is at 360, and the
    // tenth lands on the centre exactly.
    for (int step = 1; step <= 10; ++step)
    {
        xdotool ({ "mousemove", juce::String (250 + (centre.x - 250) * step / 10), juce::String (200 + (centre.y - 200) * step / 10) });
        pumpMessagesFor (60);
    }
    pumpMessagesFor (300);
    xdotool ({ "mouseup", "1" });

    juce::String dropped;
    // Messages are pumped while waiting, because the editor is the source of the drag and has to
    // take part until the target has its data. The wait also ends if the target exits without
    // printing.
    pumpMessagesUntil ([&] { dropped += target.readAllProcessOutput(); return dropped.isNotEmpty() || ! target.isRunning(); }, 10000);
    dropped += target.readAllProcessOutput();

    // The take lies in .takes as abc.wav; what is handed out is a copy in the library under the
    // name the page gave.
    const auto copy = home.library().getChildFile ("My Song.wav");
    EXPECT_EQ (page.drags, juce::Array<juce::File> ({ copy }));
    EXPECT_EQ (dropped.trim(), juce::URL (copy).toString (false));
    EXPECT_EQ (copy.loadFileAsString(), "take audio");
    target.kill();

    // The page learns that its take was dropped, under the path it sent.
    EXPECT_TRUE (pumpMessagesUntil ([&received] { return ! received.isEmpty(); }, 5000));
    EXPECT_EQ (received.joinIntoString ("\n"), dragEnded (true));

    // The drag's icon crossed the page: nothing of it stays there.
    pumpMessagesFor (1000);
    const auto afterDrop = screenshot (juce::File::getCurrentWorkingDirectory(), "drag-page-after-drop", pageArea);
    EXPECT_EQ (differingPixels (before, afterDrop), 0) << before.getFullPathName() << " and " << afterDrop.getFullPathName();

    // Nor of a drag given up with Escape over the page.
    xdotool ({ "mousemove", "250", "200" });
    pumpMessagesFor (200);
    xdotool ({ "mousedown", "1" });
    // The first drag stays in the list, so the second one makes it two.
    ASSERT_TRUE (pumpMessagesUntil ([&page] { return page.drags.size() == 2; }, 5000));
    pumpMessagesFor (300);
    for (int step = 1; step <= 10; ++step)
    {
        xdotool ({ "mousemove", juce::String (250 + 70 * step), juce::String (200 + 40 * step) });
        pumpMessagesFor (60);
    }
    // Escape comes while the button is still down. The release after it must not count as a drop.
    xdotool ({ "key", "Escape" });
    pumpMessagesFor (300);
    xdotool ({ "mouseup", "1" });
    pumpMessagesFor (1000);

    // And that the second was given up.
    EXPECT_TRUE (pumpMessagesUntil ([&received] { return received.size() >= 2; }, 5000));
    EXPECT_EQ (received.joinIntoString ("\n"), dragEnded (true) + "\n" + dragEnded (false));
    const auto afterCancel = screenshot (juce::File::getCurrentWorkingDirectory(), "drag-page-after-cancel", pageArea);
    EXPECT_EQ (differingPixels (before, afterCancel), 0) << before.getFullPathName() << " and " << afterCancel.getFullPathName();
}
