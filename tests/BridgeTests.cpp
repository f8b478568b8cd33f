#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "support/EditorHarness.h"
#include "support/TemporaryHome.h"

namespace
{
    const juce::String greeting = R"({"type":"connected","payload":{"bridge":3,"caps":["export-edits","flac","resize","export-v3","export-fades","export-mono","export-mix"]}})";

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
    juce::Component::SafePointer<KeloEditor> weak (page.editor.get());

    reportSaveResult (weak, "s1", "/x.wav");
    reportExportResult (weak, "e1", "", "abc");
    ASSERT_EQ (page.scripts.size(), 2);

    page.editor = nullptr;
    reportSaveResult (weak, "s2", "/y.wav");
    reportExportResult (weak, "e2", "/z.wav", "");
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

    payload->setProperty ("path", "/etc/passwd");
    page.sendObject (juce::var (message.get()));

    ASSERT_EQ (page.drags.size(), 1);
    EXPECT_EQ (page.drags[0], home.library().getChildFile ("My Song.wav"));
    EXPECT_TRUE (page.scripts.isEmpty());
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

    for (const auto& c : cases)
    {
        editor.getConstrainer()->setBoundsForComponent (&editor, { 0, 0, c.width, c.height }, false, false, true, true);
        EXPECT_EQ (editor.getWidth(), c.expectedWidth);
        EXPECT_EQ (editor.getHeight(), c.expectedHeight);
        EXPECT_EQ (editor.getWebView().getBounds(), editor.getLocalBounds());
    }

    for (const int width : { 700, 900, 1234, 1800 })
    {
        editor.getConstrainer()->setBoundsForComponent (&editor, { 0, 0, width, 100 }, false, false, true, true);
        EXPECT_NEAR ((double) editor.getWidth() / 11.0 * 7.0, (double) editor.getHeight(), 1.0) << width;
    }
}
