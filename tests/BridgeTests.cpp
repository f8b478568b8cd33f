#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "editor/WebAppOrigin.h"
#include "webview/PageSession.h"
#include "support/EditorHarness.h"
#include "support/TemporaryHome.h"

#include <regex>

namespace
{
    juce::String greetingAt (const char* sampleRate)
    {
        return R"({"type":"connected","payload":{"bridge":3,"caps":["export-edits","flac","resize","export-v3","export-fades","export-mono","export-mix","progress","cancel","reasons","refusals","sample-rate","drag-ended"],"sampleRate":)"
             + juce::String (sampleRate) + "}}";
    }

    const juce::String greeting = greetingAt ("null");

    // Runs the scripts in a real JavaScript engine and returns what the page's
    // __onPluginMessage received, one argument per line, as JSON.
    juce::StringArray runInJavaScript (const juce::StringArray& scripts)
    {
        const auto file = juce::File::createTempFile (".js");
        file.replaceWithText ("const window = { __onPluginMessage: (text) => console.log(JSON.stringify([text])) };\n"
                              + scripts.joinIntoString ("\n") + "\n", false, false, "\n");

        juce::ChildProcess node;
        juce::StringArray received;
        if (node.start (juce::StringArray { "node", file.getFullPathName() }))
            received.addLines (node.readAllProcessOutput());
        file.deleteFile();
        received.removeEmptyStrings();
        return received;
    }
}

TEST (Bridge, AnswersEveryUiReadyWithTheFixedGreeting)
{
    EditorHarness page;
    page.send (R"({"type":"ui-ready"})");
    page.send (R"({"type":"ui-ready","payload":{"x":1}})");

    ASSERT_EQ (page.scripts.size(), 2);
    EXPECT_EQ (page.scripts[0], page.scripts[1]);
    EXPECT_EQ (page.scripts[0], "if(window.__onPluginMessage) window.__onPluginMessage(" + quoteAsJsonString (greeting) + ");");
}

// The rate the host prepared the plug-in with, in every greeting after it;
// null before the host has prepared it.
TEST (Bridge, TheGreetingTellsTheRateTheHostPreparedThePluginWith)
{
    EditorHarness page;
    page.send (R"({"type":"ui-ready"})");
    page.processor.prepareToPlay (48000.0, 512);
    page.send (R"({"type":"ui-ready"})");
    page.processor.releaseResources();
    page.processor.prepareToPlay (44100.0, 256);
    page.send (R"({"type":"ui-ready"})");

    const juce::StringArray expected { greetingAt ("null"), greetingAt ("48000"), greetingAt ("44100") };
    EXPECT_EQ (page.sentMessages(), expected);
    EXPECT_TRUE (juce::JSON::parse (page.sentMessages()[0])["payload"]["sampleRate"].isVoid());
    EXPECT_EQ ((double) juce::JSON::parse (page.sentMessages()[1])["payload"]["sampleRate"], 48000.0);
}

TEST (Bridge, WritesRatesAsJsonNumbers)
{
    const struct { std::optional<double> rate; const char* written; } cases[] = {
        { std::nullopt, "null" }, { 44100.0, "44100" }, { 96000.0, "96000" }, { 22050.5, "22050.5" },
        { 0.0, "null" }, { -1.0, "null" }, { std::numeric_limits<double>::infinity(), "null" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (connectedGreeting (c.rate), greetingAt (c.written)) << c.written;

    // Whatever a host prepares with, the rate is a number as JSON writes one
    // (a page's engine refuses "44100."), and positive.
    const std::regex jsonNumber (R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    for (const auto rate : { 44099.99999999, 44100.0000001, 1.0e10, 1.0e300, 1.0e-7, 0.5 })
    {
        const auto written = connectedGreeting (rate).fromLastOccurrenceOf ("\"sampleRate\":", false, false).dropLastCharacters (2);
        EXPECT_TRUE (std::regex_match (written.toStdString(), jsonNumber)) << rate << " is written " << written;
        EXPECT_GT (written.getDoubleValue(), 0.0) << rate << " is written " << written;
    }
}

TEST (Bridge, IgnoresMalformedMessagesButCompletesEveryCall)
{
    EditorHarness page;
    const char* const ignored[] = {
        "not json", "[1,2]", "\"ui-ready\"", "42", "{}", R"({"type":"UI-READY"})", R"({"type":"ui-ready "})",
        R"({"type":"unknown"})", R"({"payload":{}})", R"({"type":["ui-ready"]})",
    };

    for (const auto* text : ignored)
        page.send (juce::String (text));

    auto completions = 0;
    const auto count = [&completions] (const juce::var&) { ++completions; };
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("type", "ui-ready");
    page.editor->handleSendToPlugin ({}, count);
    page.editor->handleSendToPlugin ({ juce::var (object.get()) }, count);
    page.editor->handleSendToPlugin ({ juce::var (7) }, count);

    EXPECT_EQ (completions, 3);
    EXPECT_TRUE (page.scripts.isEmpty());
}

TEST (Bridge, WritesAnswersOnOneLineWithMembersInOrder)
{
    EXPECT_EQ (saveAnswerJson ("a1", "/m/Kelo/x.wav"), R"({"type": "audio-saved", "payload": {"id": "a1", "path": "/m/Kelo/x.wav"}})");
    EXPECT_EQ (saveAnswerJson ("a1", ""), R"({"type": "audio-save-failed", "payload": {"id": "a1", "path": ""}})");
    EXPECT_EQ (exportAnswerJson ("e", "/t/abc.wav", "abc"), R"({"type": "take-ready", "payload": {"id": "e", "take": "abc", "path": "/t/abc.wav"}})");
    EXPECT_EQ (exportAnswerJson ("e", "/m/x.wav", ""), R"({"type": "audio-exported", "payload": {"id": "e", "take": "", "path": "/m/x.wav"}})");
    EXPECT_EQ (exportAnswerJson ("e", "", "abc"), R"({"type": "audio-export-failed", "payload": {"id": "e", "take": "abc", "path": ""}})");
}

TEST (Bridge, AnyTextReachesThePageUnchanged)
{
    const juce::String hostile[] = {
        "plain",
        "quotes \" and ' and backslash \\ and slash /",
        "line\nfeed\r\ttab\b\f and bell \a and nul-less \x01\x1f",
        juce::String::fromUTF8 ("Müsik – 音楽 🎵"),
        juce::String::fromUTF8 ("separators \xe2\x80\xa8 and \xe2\x80\xa9 end"),
        "</script><script>alert(1)</script>",
        "\");alert(1);(\"",
    };

    juce::StringArray scripts;
    for (const auto& text : hostile)
        scripts.add (pageScriptFor (saveAnswerJson ("id", text)));

    const auto received = runInJavaScript (scripts);
    ASSERT_EQ (received.size(), (int) std::size (hostile));

    for (int i = 0; i < received.size(); ++i)
    {
        const auto messageText = juce::JSON::parse (received[i])[0].toString();
        EXPECT_EQ (juce::JSON::parse (messageText)["payload"]["path"].toString(), hostile[i]) << i;
    }
}

TEST (Bridge, JobAnswersReachOnlyAnEditorThatStillExists)
{
    EditorHarness page;
    const auto jobsPage = jobsPageOf (page.editor.get());

    jobsPage.answer (saveAnswerJson ("s1", "/x.wav"));
    jobsPage.answer (exportAnswerJson ("e1", "", "abc"));
    ASSERT_EQ (page.scripts.size(), 2);

    page.editor = nullptr;
    EXPECT_FALSE (jobsPage.isOpen());
    jobsPage.answer (saveAnswerJson ("s2", "/y.wav"));
    jobsPage.answer (exportAnswerJson ("e2", "/z.wav", ""));
    EXPECT_EQ (page.scripts.size(), 2);
}

TEST (Bridge, RoutesDragsThroughTheLibraryRules)
{
    TemporaryHome home;
    EditorHarness page;
    const auto take = writeTextFile (home.library().getChildFile (".takes/abc.wav"), "take");

    juce::DynamicObject::Ptr payload = new juce::DynamicObject();
    payload->setProperty ("path", take.getFullPathName());
    payload->setProperty ("as", "My Song");
    juce::DynamicObject::Ptr message = new juce::DynamicObject();
    message->setProperty ("type", "start-drag");
    message->setProperty ("payload", payload.get());
    page.sendObject (juce::var (message.get()));

    ASSERT_EQ (page.drags.size(), 1);
    EXPECT_EQ (page.drags[0], home.library().getChildFile ("My Song.wav"));
    EXPECT_TRUE (page.scripts.isEmpty());

    // A drag that may not start ends at once, not dropped; one with an id has it echoed.
    payload->setProperty ("path", "/etc/passwd");
    payload->setProperty ("id", 7);
    page.sendObject (juce::var (message.get()));
    EXPECT_EQ (page.drags.size(), 1);

    // The page is told with the path as it sent it, not the copy's.
    page.editor->fileDragEnded (true);
    const juce::String expected[] = { R"({"type": "drag-ended", "payload": {"id": "7", "path": "/etc/passwd", "dropped": false}})",
                                      R"({"type": "drag-ended", "payload": {"path": )" + quoteAsJsonString (take.getFullPathName()) + R"(, "dropped": true}})" };
    EXPECT_EQ (page.sentMessages(), juce::StringArray (expected, 2));

    // A drag ended twice is told once.
    page.editor->fileDragEnded (false);
    EXPECT_EQ (page.sentMessages().size(), 2);
}

// The web view ends every drag it was handed, in order, however many a page
// starts at once: each end must be told for the drag it ends, and every drag
// once, also beyond the drags the editor keeps.
TEST (Bridge, AFloodOfDragsEndsEachOnceUnderItsOwnId)
{
    TemporaryHome home;
    EditorHarness page;
    const auto take = writeTextFile (home.library().getChildFile (".takes/abc.wav"), "take");
    const auto drags = 70;

    for (int i = 1; i <= drags; ++i)
        page.send (R"({"type":"start-drag","payload":{"id":"d)" + juce::String (i) + R"(","path":)" + quoteAsJsonString (take.getFullPathName()) + "}}");

    for (int i = 0; i < page.drags.size(); ++i)
        page.editor->fileDragEnded (true);

    // Those handed out were dropped, in their order; any other ended at once.
    juce::StringArray dropped, givenUp;
    for (const auto& text : page.sentMessages())
    {
        const auto message = juce::JSON::parse (text);
        EXPECT_EQ (message["type"].toString(), "drag-ended");
        ((bool) message["payload"]["dropped"] ? dropped : givenUp).add (message["payload"]["id"].toString());
    }

    EXPECT_EQ (dropped.size(), page.drags.size());
    EXPECT_EQ (dropped.size() + givenUp.size(), drags);

    juce::StringArray all (dropped);
    all.addArray (givenUp);
    all.sortNatural();
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ (all[i], "d" + juce::String (i + 1));

    for (int i = 0; i < dropped.size(); ++i)
        EXPECT_EQ (dropped[i], "d" + juce::String (i + 1)) << "the " << i + 1 << "th drag handed out";
}

TEST (Bridge, EveryDragEndsOnceAsDroppedOrGivenUp)
{
    const juce::String cases[][4] = {
        // id, path, dropped, the message
        { "", "/a.wav", "true", R"({"type": "drag-ended", "payload": {"path": "/a.wav", "dropped": true}})" },
        { "d1", "", "false", R"({"type": "drag-ended", "payload": {"id": "d1", "path": "", "dropped": false}})" },
        { "\"x\"", "C:\\\n", "false", R"({"type": "drag-ended", "payload": {"id": "\"x\"", "path": "C:\\\n", "dropped": false}})" },
    };

    for (const auto& c : cases)
    {
        const auto text = dragEndedJson (c[0], c[1], c[2] == "true");
        EXPECT_EQ (text, c[3]);
        EXPECT_EQ (juce::JSON::parse (text)["payload"]["path"].toString(), c[1]);
    }
}

TEST (EditorGeometry, AForcedSizeBecomesTheNearestAllowedOne)
{
    struct ForcedCase { int width, height, allowedWidth, allowedHeight; };
    const ForcedCase cases[] = {
        { 1500, 700,  1100, 700  },    // too wide: the height rules
        { 1100, 1000, 1100, 700  },    // too tall: the width rules
        { 2600, 1500, 2200, 1400 },    // above the limit
        { 300,  200,  660,  420  },    // below it
        { 1100, 700,  1100, 700  },
        { 2200, 1400, 2200, 1400 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (nearestAllowedEditorSize (c.width, c.height), juce::Point<int> (c.allowedWidth, c.allowedHeight)) << c.width << "x" << c.height;

    // The page never gets a size outside the rules, whatever the editor is given.
    EditorHarness page;
    page.editor->setBounds (0, 0, 2600, 1500);
    EXPECT_EQ (page.editor->getWebView().getBounds(), juce::Rectangle<int> (200, 50, 2200, 1400));
}

TEST (EditorGeometry, KeepsItsSizeLimitsAndRatio)
{
    EditorHarness page;
    auto& editor = *page.editor;
    EXPECT_EQ (editor.getWidth(), 1100);
    EXPECT_EQ (editor.getHeight(), 700);
    EXPECT_EQ (editor.getWebView().getBounds(), editor.getLocalBounds());

    struct SizeCase { int width, height, expectedWidth, expectedHeight; };
    const SizeCase cases[] = { { 3000, 2000, 2200, 1400 }, { 500, 300, 660, 420 } };

    // Dragged by its own resize corner, as the corner drags it.
    auto* constrainer = editor.getConstrainer();
    const auto dragCorner = [&editor, constrainer] (int width, int height)
    {
        constrainer->resizeStart();
        constrainer->setBoundsForComponent (&editor, { 0, 0, width, height }, false, false, true, true);
        constrainer->resizeEnd();
    };

    for (const auto& c : cases)
    {
        dragCorner (c.width, c.height);
        EXPECT_EQ (editor.getWidth(), c.expectedWidth);
        EXPECT_EQ (editor.getHeight(), c.expectedHeight);
        EXPECT_EQ (editor.getWebView().getBounds(), editor.getLocalBounds());
    }

    for (const int width : { 700, 900, 1234, 1800 })
    {
        dragCorner (width, 100);
        EXPECT_NEAR ((double) editor.getWidth() / 11.0 * 7.0, (double) editor.getHeight(), 1.0) << width;
    }

    // What a host that asks before it resizes reads.
    EXPECT_EQ (constrainer->getMinimumWidth(), 660);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1400);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 11.0 / 7.0);
}

TEST (EditorGeometry, TheEditorTakesTheSizeAHostSetsAndThePageFitsInside)
{
    struct HostCase { int width, height; juce::Rectangle<int> page; };
    const HostCase cases[] = {
        { 1571, 1030, { 0, 15, 1571, 1000 } },
        { 1300, 700,  { 100, 0, 1100, 700 } },
        { 900,  600,  { 0, 13, 900, 573 } },
        { 1100, 698,  { 1, 0, 1097, 698 } },
        { 600,  400,  { 0, 0, 660, 420 } },     // below the minimum: cut off at the right and bottom
        { 0,    0,    { 0, 0, 660, 420 } },
        { 1,    1,    { 0, 0, 660, 420 } },
        { 100000, 100000, { 48900, 49300, 2200, 1400 } },
    };

    for (const auto& c : cases)
    {
        EditorHarness page;
        auto& editor = *page.editor;
        // How the LV2 wrapper hands on the size of its window.
        editor.setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, c.width, c.height));
        EXPECT_EQ (editor.getWebView().getBounds(), c.page) << c.width << "x" << c.height;
    }
}

// A host that resizes its window to the size asked (VST3) is asked once for
// each size outside the rules. One that may keep the size asked as its
// window's minimum (LV2) is never asked after a size it gave: the window the
// user made larger could not get smaller again.
TEST (EditorGeometry, AsksTheHostForAnAllowedSizeOnlyWhereItResizesToIt)
{
    using Size = juce::Point<int>;
    constexpr auto resizes = HostSizeRequests::resizeTheWindow;
    constexpr auto keeps = HostSizeRequests::mayKeepItAsTheMinimum;
    struct LayoutCase { Size given, lastAsked; HostSizeRequests requests; std::optional<Size> ask; };
    const LayoutCase cases[] = {
        { { 1100, 700 },  {},             resizes, std::nullopt },
        { { 1571, 1030 }, {},             resizes, Size (1571, 1000) },
        { { 1571, 1030 }, Size (1571, 1030), resizes, std::nullopt },      // asked already: the host refused
        { { 1300, 700 },  Size (1571, 1030), resizes, Size (1100, 700) },
        { { 1571, 1000 }, Size (1571, 1030), resizes, std::nullopt },      // the host gave what it was asked
        { { 600, 400 },   {},             resizes, Size (660, 420) },
        { { 1, 1 },       {},             resizes, Size (660, 420) },
        { { 100000, 100000 }, {},         resizes, Size (2200, 1400) },

        // Made larger, then smaller, by the user: each size is only taken.
        { { 1100, 700 },  {},             keeps,   std::nullopt },
        { { 1600, 1030 }, {},             keeps,   std::nullopt },
        { { 1300, 700 },  {},             keeps,   std::nullopt },
        { { 900, 600 },   {},             keeps,   std::nullopt },
        { { 600, 400 },   {},             keeps,   std::nullopt },
        { { 1, 1 },       {},             keeps,   std::nullopt },
        { { 100000, 100000 }, {},         keeps,   std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (layOutEditor (c.given, c.lastAsked, c.requests).sizeToAsk, c.ask)
            << c.given.toString() << " after " << c.lastAsked.toString() << (c.requests == keeps ? ", LV2" : "");

    // Where the page goes does not depend on the host.
    for (const auto& c : cases)
        EXPECT_EQ (layOutEditor (c.given, c.lastAsked, keeps).page, layOutEditor (c.given, c.lastAsked, resizes).page) << c.given.toString();
}

namespace
{
    /** An editor whose page holds every answer it is handed, with the
        confirmation that says it took it, until the test lets them go.
    */
    struct SlowlyConfirmingPage
    {
        SlowlyConfirmingPage()
        {
            harness.editor->setPageOutput ({ [this] (const juce::String& script) { harness.scripts.add (script); },
                                             {},
                                             [this] (const juce::String& script, std::function<void (bool)> ended)
                                             {
                                                 delivered.add (script);
                                                 confirmations.push_back ([ended] { ended (true); });
                                             } });
        }

        void confirmAll()
        {
            auto pending = std::exchange (confirmations, {});
            for (auto& ran : pending)
                ran();
        }

        int deliveriesOf (const juce::String& id) const
        {
            int n = 0;
            for (const auto& script : delivered)
                n += script.contains ("\\\"" + id + "\\\"") ? 1 : 0;
            return n;
        }

        EditorHarness harness;
        juce::StringArray delivered;
        std::vector<std::function<void()>> confirmations;
    };
}

TEST (Bridge, AnAnswerIsHandedOnceWhileItsConfirmationIsOnItsWay)
{
    SlowlyConfirmingPage page;
    page.harness.send (R"({"type":"ui-ready"})");

    for (int i = 0; i < 40; ++i)
        page.harness.editor->sendAnswer (saveAnswerJson ("s" + juce::String (i), "/m/Kelo/" + juce::String (i) + ".wav"));

    // The page asks again and again while its confirmations are still on their way.
    for (int i = 0; i < 5; ++i)
        page.harness.send (R"({"type":"ui-ready"})");

    page.confirmAll();
    page.harness.send (R"({"type":"ui-ready"})");

    EXPECT_EQ (page.harness.scripts.size(), 7);   // a greeting for every "ui-ready"
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (page.deliveriesOf ("s" + juce::String (i)), 1) << i;
}

TEST (Bridge, AThrowingListenerTakesItsAnswerOnce)
{
    // The page's listener fails on every message; the same answer is handed twice.
    const auto script = pageScriptTakingMessage (saveAnswerJson ("t1", "/m/Kelo/t1.wav"), 7);
    const auto file = juce::File::createTempFile (".js");
    file.replaceWithText ("const window = { __onPluginMessage: (text) => { console.log(JSON.stringify([text])); throw new Error('listener fault'); } };\n"
                          "const setTimeout = () => {};\n"
                          "const script = " + quoteAsJsonString (script) + ";\n"
                          "for (let i = 0; i < 2; ++i) { let result; try { result = eval(script); } catch (e) { result = 'threw'; } console.log('result ' + result); }\n",
                          false, false, "\n");

    juce::ChildProcess node;
    juce::StringArray lines;
    ASSERT_TRUE (node.start (juce::StringArray { "node", file.getFullPathName() }));
    lines.addLines (node.readAllProcessOutput());
    file.deleteFile();
    lines.removeEmptyStrings();

    EXPECT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines.indexOf ("result true"), 1) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines.indexOf ("result true", false, 2), 2) << lines.joinIntoString ("\n");
}

namespace
{
    /** A session in a few letters: its stage, then each answer as its number
        and w (waiting), f (in flight) or d (declined). "ready 1f 2w".
    */
    PageSession sessionFrom (const juce::String& text)
    {
        const auto words = juce::StringArray::fromTokens (text, " ", {});
        const std::pair<const char*, PageSession::Stage> stages[] = { { "loading", PageSession::Stage::loading }, { "committed", PageSession::Stage::committed },
                                                                      { "ready", PageSession::Stage::ready },     { "gone", PageSession::Stage::gone } };
        PageSession session;
        session.origin = "http://localhost:47813";

        for (const auto& [name, stage] : stages)
            if (words[0] == name)
                session.stage = stage;

        for (int i = 1; i < words.size(); ++i)
        {
            const auto letter = words[i].getLastCharacter();
            const auto delivery = letter == 'f' ? PendingAnswer::Delivery::inFlight
                                : letter == 'd' ? PendingAnswer::Delivery::declined
                                                : PendingAnswer::Delivery::waiting;
            const auto number = (uint64_t) words[i].dropLastCharacters (1).getLargeIntValue();
            const auto json = "{\"n\":" + juce::String (number) + "}";
            session.answers.push_back ({ number, json, delivery, json.getNumBytesAsUTF8() });
            session.nextDeliveryNumber = number + 1;
        }

        return session;
    }

    juce::String textOf (const PageSession& session)
    {
        const char* const stages[] = { "loading", "committed", "ready", "gone" };
        juce::String text (stages[(int) session.stage]);

        for (const auto& answer : session.answers)
            text << " " << juce::String (answer.deliveryNumber)
                 << (answer.delivery == PendingAnswer::Delivery::inFlight ? "f" : answer.delivery == PendingAnswer::Delivery::declined ? "d" : "w");

        return text;
    }
}

TEST (BridgePageSession, FollowsItsTableOfTransitions)
{
    struct TransitionCase { const char* before; const char* event; const char* after; };
    const TransitionCase cases[] = {
        // A document of ours commits; one of another origin (about:blank, a foreign site) is no page of ours.
        { "loading",       "commit ours",  "committed" },
        { "ready 1f 2d",   "commit ours",  "committed 1w 2w" },
        { "ready 1f",      "commit other", "gone 1w" },
        { "gone 1w",       "commit ours",  "committed 1w" },
        // The page speaks: it runs, and what it declined is offered again; what is on its way stays so.
        { "committed 1w",  "ready",        "ready 1w" },
        { "ready 1f 2d",   "ready",        "ready 1f 2w" },
        { "loading",       "ready",        "ready" },
        // Its web process or helper died.
        { "ready 1f 2d 3w", "gone",        "gone 1w 2w 3w" },
        // Answers are numbered in order.
        { "loading 4w",    "answer",       "loading 4w 5w" },
        // A confirmation matches its answer wherever it is, also a late one.
        { "ready 1f 2f",   "confirm 1",    "ready 2f" },
        { "committed 1w",  "confirm 1",    "committed" },
        { "ready 1f",      "confirm 9",    "ready 1f" },
        // Declined: waits for the page to speak again; a result for a document that is gone changes nothing.
        { "ready 1f 2f",   "decline 2",    "ready 1f 2d" },
        { "committed 1w",  "decline 1",    "committed 1w" },
        // Handed over: only to a ready page, and never what is already on its way.
        { "ready 1f 2w 3d", "hand over",   "ready 1f 2f 3d" },
        { "committed 1w",  "hand over",    "committed 1w" },
        { "gone 1w",       "hand over",    "gone 1w" },
        { "loading 1w",    "hand over",    "loading 1w" },
    };

    for (const auto& c : cases)
    {
        auto session = sessionFrom (c.before);
        const juce::String event (c.event);
        const auto number = (uint64_t) event.fromLastOccurrenceOf (" ", false, false).getLargeIntValue();

        if (event == "commit ours")       session = onCommitted (std::move (session), "http://localhost:47813");
        else if (event == "commit other") session = onCommitted (std::move (session), "");
        else if (event == "ready")        session = onReady (std::move (session));
        else if (event == "gone")         session = onGone (std::move (session));
        else if (event == "answer")       session = onAnswer (std::move (session), "{}");
        else if (event.startsWith ("confirm")) session = onConfirmed (std::move (session), number);
        else if (event.startsWith ("decline")) session = onDeclined (std::move (session), number);
        else if (event == "hand over")    session = handOver (std::move (session)).session;
        else ADD_FAILURE() << c.event;

        EXPECT_EQ (textOf (session), c.after) << c.before << " / " << c.event;
    }
}

TEST (BridgePageSession, HandsOverInOrderWithinWhatMayBeInFlight)
{
    const auto big = juce::String::repeatedString ("x", (int) PageSession::maximumBytesInFlight / 2 + 1);
    PageSession session;
    session = onReady (std::move (session));

    for (int i = 0; i < 4; ++i)
        session = onAnswer (std::move (session), big);
    session = onAnswer (std::move (session), "{}");

    // One large answer at a time; the small one after them keeps its place.
    auto handover = handOver (std::move (session));
    EXPECT_EQ (handover.deliveryNumbers, std::vector<uint64_t> ({ 1 }));
    handover = handOver (std::move (handover.session));
    EXPECT_TRUE (handover.deliveryNumbers.empty());

    handover = handOver (onConfirmed (std::move (handover.session), 1));
    EXPECT_EQ (handover.deliveryNumbers, std::vector<uint64_t> ({ 2 }));
    handover = handOver (onDeclined (std::move (handover.session), 2));
    EXPECT_EQ (handover.deliveryNumbers, std::vector<uint64_t> ({ 3 }));
    handover = handOver (onConfirmed (onConfirmed (std::move (handover.session), 3), 4));
    EXPECT_EQ (handover.deliveryNumbers, std::vector<uint64_t> ({ 5 }));

    // One larger than the whole allowance still goes, alone.
    auto huge = onAnswer (onReady (PageSession()), juce::String::repeatedString ("x", (int) PageSession::maximumBytesInFlight + 1));
    EXPECT_EQ (handOver (std::move (huge)).deliveryNumbers, std::vector<uint64_t> ({ 1 }));
}

TEST (BridgePageSession, KeepsTheNewestAnswers)
{
    PageSession session;
    for (size_t i = 0; i < PageSession::maximumAnswers + 3; ++i)
        session = onAnswer (std::move (session), "{}");

    ASSERT_EQ (session.answers.size(), PageSession::maximumAnswers);
    EXPECT_EQ (session.answers.front().deliveryNumber, 4u);
    EXPECT_EQ (session.answers.back().deliveryNumber, PageSession::maximumAnswers + 3);
}

TEST (Bridge, AnAnswerThePageDidNotTakeGoesAgainWhenItIsReadyAgain)
{
    EditorHarness harness;
    juce::StringArray delivered;
    bool listening = false;
    harness.editor->setPageOutput ({ [&harness] (const juce::String& script) { harness.scripts.add (script); },
                                     {},
                                     [&] (const juce::String& script, std::function<void (bool)> ended)
                                     {
                                         delivered.add (script);
                                         ended (listening);
                                     } });

    harness.editor->sendAnswer (saveAnswerJson ("early", "/m/Kelo/early.wav"));
    harness.send (R"({"type":"page-log"})");   // speaks, but nothing new for an answer it declined
    EXPECT_EQ (delivered.size(), 1);

    listening = true;
    harness.send (R"({"type":"ui-ready"})");
    harness.send (R"({"type":"ui-ready"})");
    EXPECT_EQ (delivered.size(), 2);
    EXPECT_EQ (delivered[0], delivered[1]);   // the same delivery number: the page takes it once
}

// Whether the page is told of refused requests: its latest "ui-ready" says,
// for as long as its document lives.
TEST (BridgePageSession, KeepsWhatTheGreetingAskedUntilTheDocumentGoes)
{
    const struct { bool askedBefore; const char* event; bool askedAfter; } cases[] = {
        { false, "greet asking",     true  },
        { true,  "greet not asking", false },
        { true,  "greet asking",     true  },
        { true,  "ready",            true  },
        { true,  "answer",           true  },
        { true,  "commit ours",      false },
        { true,  "commit other",     false },
        { true,  "gone",             false },
    };

    for (const auto& c : cases)
    {
        PageSession session;
        session.origin = "http://localhost:47813";
        session.stage = PageSession::Stage::ready;
        session.refusalsAsked = c.askedBefore;

        const juce::String event (c.event);
        session = event == "greet asking"     ? onGreeted (std::move (session), true)
                : event == "greet not asking" ? onGreeted (std::move (session), false)
                : event == "ready"            ? onReady (std::move (session))
                : event == "answer"           ? onAnswer (std::move (session), "{}")
                : event == "commit ours"      ? onCommitted (std::move (session), "http://localhost:47813")
                : event == "commit other"     ? onCommitted (std::move (session), "about:blank")
                                              : onGone (std::move (session));

        EXPECT_EQ (session.refusalsAsked, c.askedAfter) << c.event;
    }
}

namespace
{
    struct RefusalCase { const char* text; const char* type; const char* id; const char* reason; };

    // Requests that start nothing, and what a page that asked is told of each.
    const RefusalCase refusalCases[] = {
        { "not json",                                                                  "",             nullptr, "malformed-json" },
        { "[1,2]",                                                                     "",             nullptr, "malformed-json" },
        { "42",                                                                        "",             nullptr, "malformed-json" },
        { R"({"type":"UI-READY"})",                                                    "UI-READY",     nullptr, "unknown-type" },
        { R"({"payload":{"id":"p"}})",                                                 "",             "p",     "unknown-type" },
        { R"({"type":"save-audio","payload":{"url":"https://a.example/a.wav"}})",      "save-audio",   nullptr, "empty-id" },
        { R"({"type":"save-audio","payload":{"id":"s","url":"ftp://a.example/a"}})",   "save-audio",   "s",     "address-refused" },
        { R"({"type":"save-audio","payload":{"id":"s","url":"HTTPS://a.example/"}})",  "save-audio",   "s",     "address-refused" },
        { R"({"type":"export-audio","payload":{"id":"","url":"https://a.example/"}})", "export-audio", nullptr, "empty-id" },
        { R"({"type":"export-audio","payload":"x"})",                                  "export-audio", nullptr, "empty-id" },
        { R"x({"type":"open-url","payload":"javascript:alert(1)"})x",                  "open-url",     nullptr, "address-refused" },
        { R"({"type":"open-url","payload":{"url":"http://localhostx/"}})",             "open-url",     nullptr, "address-refused" },
        { R"({"type":"cancel-job","payload":{"id":{"a":1}}})",                         "cancel-job",   nullptr, "empty-id" },
        { R"({"type":"cancel-job"})",                                                  "cancel-job",   nullptr, "empty-id" },
        // A job is named by text: an object's or an array's text names none.
        { R"({"type":"save-audio","payload":{"id":{"a":1},"url":"https://a.example/a.wav"}})", "save-audio", nullptr, "empty-id" },
        { R"({"type":"export-audio","payload":{"id":[1],"url":"https://a.example/a.wav"}})",   "export-audio", nullptr, "empty-id" },
        // Nor is a type: an object's text would be a heap address.
        { R"({"type":{"a":1},"payload":{"id":"t"}})",                                 "",             "t",     "unknown-type" },
        { R"({"type":["ui-ready"]})",                                                  "",             nullptr, "unknown-type" },
    };
}

TEST (Bridge, DecidesWhyARequestIsRefused)
{
    for (const auto& c : refusalCases)
        EXPECT_STREQ (reasonName (refusalReason (parsePageJson (c.text))), c.reason) << c.text;

    for (const auto* accepted : { R"({"type":"ui-ready"})", R"({"type":"list-jobs"})", R"({"type":"reveal-library"})",
                                  R"({"type":"start-drag","payload":{"path":"/etc/passwd"}})", R"({"type":"cancel-job","payload":{"id":7}})",
                                  R"({"type":"save-audio","payload":{"id":"s","url":"https://a.example/a.wav"}})",
                                  R"({"type":"export-audio","payload":{"id":"e"}})" })
        EXPECT_EQ (refusalReason (parsePageJson (accepted)), FailureReason::none) << accepted;
}

// A page that asks in its "ui-ready" is told of each request refused before
// anything started, with the request's type, its id if it had one, and why.
TEST (Bridge, APageThatAskedHearsOfEveryRefusedRequest)
{
    TemporaryHome home;
    EditorHarness page;
    page.send (R"({"type":"ui-ready","payload":{"refusals":true}})");

    for (const auto& c : refusalCases)
        page.send (juce::String (c.text));

    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("type", "ui-ready");
    page.editor->handleSendToPlugin ({ juce::var (object.get()) }, {});
    page.editor->handleSendToPlugin ({}, {});

    const auto messages = page.sentMessages();
    ASSERT_EQ (messages.size(), 1 + (int) std::size (refusalCases) + 2);

    for (size_t i = 0; i < std::size (refusalCases); ++i)
    {
        const auto& c = refusalCases[i];
        const auto message = juce::JSON::parse (messages[(int) i + 1]);
        EXPECT_EQ (message["type"].toString(), "request-refused") << c.text;
        EXPECT_EQ (message["payload"]["type"].toString(), c.type) << c.text;
        EXPECT_EQ (message["payload"].hasProperty ("id"), c.id != nullptr) << c.text;
        EXPECT_EQ (message["payload"]["id"].toString(), juce::String (c.id != nullptr ? c.id : "")) << c.text;
        EXPECT_EQ (message["payload"]["reason"].toString(), c.reason) << c.text;
    }

    for (const auto& text : { messages[messages.size() - 2], messages[messages.size() - 1] })
        EXPECT_EQ (text, R"({"type": "request-refused", "payload": {"type": "", "reason": "malformed-json"}})");

    EXPECT_EQ (messages[1], R"({"type": "request-refused", "payload": {"type": "", "reason": "malformed-json"}})");
    EXPECT_FALSE (home.library().exists());
}

// One that does not ask hears nothing, as before; nor does the next document
// of a page that asked, until it asks again.
TEST (Bridge, APageThatDidNotAskHearsNothingOfRefusedRequests)
{
    EditorHarness page;

    for (const auto* greeting : { R"({"type":"ui-ready"})", R"({"type":"ui-ready","payload":{"refusals":"yes"}})",
                                  R"({"type":"ui-ready","payload":{"refusals":1}})" })
    {
        page.scripts.clear();
        page.send (greeting);

        for (const auto& c : refusalCases)
            page.send (juce::String (c.text));

        EXPECT_EQ (page.scripts.size(), 1) << greeting;
    }

    page.send (R"({"type":"ui-ready","payload":{"refusals":true}})");
    page.editor->getWebView().onDocumentCommitted (getWebAppOrigin());
    page.scripts.clear();
    page.send (R"({"type":"unknown"})");
    EXPECT_TRUE (page.scripts.isEmpty());

    page.send (R"({"type":"ui-ready","payload":{"refusals":true}})");
    page.send (R"({"type":"unknown","payload":{"id":"u"}})");
    ASSERT_EQ (page.scripts.size(), 2);
    EXPECT_EQ (page.sentMessages()[1], R"({"type": "request-refused", "payload": {"type": "unknown", "id": "u", "reason": "unknown-type"}})");
}
