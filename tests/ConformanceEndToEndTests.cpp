// The page kit's conformance suite (webapp/client/conformance) against the
// real editor and web engine: the same cases the mock passes in a browser,
// with the page and its audio served on loopback at the tests' origin. Every
// message both ways is checked against the bridge's contract.
#include <gtest/gtest.h>
#include "editor/WebAppOrigin.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/Screenshots.h"
#include "support/TemporaryHome.h"
#include "support/WireLog.h"

namespace
{
    const juce::File client (juce::File (KELO_WEBAPP).getChildFile ("client"));

    LoopbackServer::Response bodyOf (const juce::MemoryBlock& bytes, const juce::String& type)
    {
        LoopbackServer::Response response;
        response.body = bytes;
        response.contentType = type;
        return response;
    }

    /** Runs the contract's validator over messages, one JSON text a line. */
    juce::String messagesOutsideTheContract (const juce::String& direction, const juce::StringArray& messages)
    {
        juce::TemporaryFile file (".jsonl");
        file.getFile().replaceWithText (messages.joinIntoString ("\n") + "\n");

        juce::ChildProcess node;
        if (! node.start (juce::StringArray { "node", client.getChildFile ("contract/validate.mjs").getFullPathName(),
                                              direction, file.getFile().getFullPathName() }))
            return "node did not start";

        const auto output = node.readAllProcessOutput();
        return node.getExitCode() == 0 ? juce::String() : output;
    }

    struct ConformanceEndToEnd  : public ::testing::Test
    {
        static void SetUpTestSuite()
        {
            const auto port = getWebAppOrigin().fromLastOccurrenceOf (":", false, false).getIntValue();
            // The tests' origin has one port, which another run on this
            // machine may hold for a while.
            for (auto tries = 0; tries < 120 && (server == nullptr || ! server->isListening()); ++tries)
            {
                if (server != nullptr)
                    juce::Thread::sleep (1000);
                server = std::make_unique<LoopbackServer> (port);
            }

            // The same paths the browser run serves (conformance/serve.mjs).
            server->serveFile ("/", client.getChildFile ("conformance/index.html"), "text/html; charset=utf-8");
            for (const auto* script : { "conformance/runner.js", "conformance/cases.js", "index.js", "mock.js", "address.js" })
                server->serveFile ("/" + juce::String (script), client.getChildFile (script), "text/javascript");

            server->serve ("/audio/tone.wav", bodyOf (encodeWav (rampSignal (2, 44100), 44100.0, 16), "audio/wav"));
            server->serve ("/audio/tone2.wav", bodyOf (encodeWav (rampSignal (2, 22050), 44100.0, 16), "audio/wav"));
            auto slow = bodyOf (encodeWav (rampSignal (2, 4 * 44100), 44100.0, 16), "audio/wav");
            slow.bytesPerSecond = 200000;
            server->serve ("/audio/slow.wav", slow);
            slow.acceptsRanges = true;
            server->serve ("/audio/slow-ranges.wav", slow);
            const juce::String text ("this is no audio, only text that a server sent instead");
            server->serve ("/audio/not-audio.wav", bodyOf (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), "text/plain"));
            server->serve ("/audio/empty.wav", bodyOf (juce::MemoryBlock(), "audio/wav"));
        }

        static void TearDownTestSuite()  { server = nullptr; }

        static std::unique_ptr<LoopbackServer> server;
    };

    std::unique_ptr<LoopbackServer> ConformanceEndToEnd::server;
}

TEST_F (ConformanceEndToEnd, TheEditorPassesTheSuiteTheMockPasses)
{
    ASSERT_TRUE (server->isListening()) << "port of " << getWebAppOrigin() << " is taken";

    TemporaryHome home;
    KeloProcessor processor;
    auto editor = std::make_unique<KeloEditor> (processor);
    auto& view = editor->getWebView();

    juce::StringArray toPage, toPlugin;
    juce::Array<juce::var> logs;
    juce::Array<juce::File> drags;
    auto dropNext = true;   // how the next drag ends: the page says ("drop-next")

    // A drag is handed to the desktop and ends a moment later, as the page asked.
    editor->setPageOutput ({ [&] (const juce::String& script)
                             {
                                 logMessageToPage (script);
                                 toPage.add (messageOfPageScript (script));
                                 view.evaluateJavascript (script);
                             },
                             [&] (const juce::File& file)
                             {
                                 drags.add (file);
                                 juce::Timer::callAfterDelay (300, [e = juce::Component::SafePointer<KeloEditor> (editor.get()), dropped = dropNext]
                                 {
                                     if (e != nullptr)
                                         e->fileDragEnded (dropped);
                                 });
                             }, {} });

    auto forward = view.onNativeFunctionCall;
    view.onNativeFunctionCall = [&, forward] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                              std::function<void (const juce::var&)> complete)
    {
        if (! arguments.isEmpty() && arguments[0].isString())
        {
            const auto message = juce::JSON::parse (arguments[0].toString());
            if (message["type"].toString() == "page-log")
            {
                logs.add (message["payload"]);
                if (message["payload"]["what"].toString() == "drop-next")
                    dropNext = message["payload"]["detail"].toString() == "true";
            }
            else
                toPlugin.add (arguments[0].toString());
        }
        forward (name, arguments, std::move (complete));
    };

    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto logged = [&logs] (const juce::String& what)
    {
        juce::Array<juce::var> found;
        for (const auto& log : logs)
            if (log["what"].toString() == what)
                found.add (juce::JSON::parse (log["detail"].toString()));
        return found;
    };

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! logged ("done").isEmpty(); }, 300000))
        << "the suite did not finish; cases run: " << logged ("case").size();
    saveScreenshot ("conformance-editor.png");

    // Kelo announces every cap the suite knows: no case is left pending.
    for (const auto& result : logged ("case"))
        EXPECT_EQ (result["status"].toString(), "pass") << result["name"].toString() << ": " << result["detail"].toString();
    EXPECT_GE (logged ("case").size(), 22);

    // The drags were handed to the desktop as the take's named copies; a
    // path Kelo does not hand out was not.
    ASSERT_EQ (drags.size(), 2);
    EXPECT_EQ (drags[0].getFileName(), "Conformance Take.wav");
    EXPECT_EQ (drags[1].getFileName(), "Given Up.wav");
    EXPECT_EQ (drags[0].getParentDirectory(), home.library());

    EXPECT_EQ (messagesOutsideTheContract ("to-page", toPage), juce::String());
    EXPECT_EQ (messagesOutsideTheContract ("to-plugin", toPlugin), juce::String());
}
