// The reference page (webapp/) inside the real editor, driven by script
// through the page the way a user's clicks drive it; every answer's file is
// checked on disk.
#include <gtest/gtest.h>
#include "editor/WebAppOrigin.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/Screenshots.h"
#include "support/TemporaryHome.h"

#include <csignal>
#include <sys/wait.h>

namespace
{
    const juce::File webapp (KELO_WEBAPP);

    struct ReferencePage  : public ::testing::Test
    {
        static void SetUpTestSuite()
        {
            const auto port = getWebAppOrigin().fromLastOccurrenceOf (":", false, false);
            serverPid = ::fork();
            if (serverPid == 0)
            {
                ::execlp ("node", "node", webapp.getChildFile ("server.js").getFullPathName().toRawUTF8(),
                          "--port", port.toRawUTF8(), (char*) nullptr);
                ::_exit (127);
            }
            juce::Thread::sleep (700);
        }

        static void TearDownTestSuite()
        {
            ::kill (serverPid, SIGTERM);
            ::waitpid (serverPid, nullptr, 0);
        }

        void SetUp() override
        {
            editor = std::make_unique<KeloEditor> (processor);
            auto& view = editor->getWebView();

            // Record what goes to the page, and let it through.
            editor->setPageOutput ({ [this, &view] (const juce::String& script) { scripts.add (script); view.evaluateJavascript (script); },
                                     [this] (const juce::File& file) { drags.add (file); }, {} });

            auto forward = view.onNativeFunctionCall;
            view.onNativeFunctionCall = [this, forward] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                                         std::function<void (const juce::var&)> complete)
            {
                if (! arguments.isEmpty())
                    requests.add (juce::JSON::parse (arguments[0].toString()));
                forward (name, arguments, std::move (complete));
            };

            editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_TRUE (waitForRequest ("ui-ready"));
        }

        bool waitForRequest (const juce::String& type)
        {
            return pumpMessagesUntil ([this, type]
            {
                for (const auto& request : requests)
                    if (request["type"].toString() == type)
                        return true;
                return false;
            }, 20000);
        }

        /** Runs a script in the page, then waits for the plug-in's answer of that type. */
        juce::var actAndWaitForAnswer (const juce::String& script, const juce::String& answerType)
        {
            const auto before = scripts.size();
            editor->getWebView().evaluateJavascript (script);

            juce::var answer;
            pumpMessagesUntil ([&]
            {
                for (int i = before; i < scripts.size(); ++i)
                {
                    const auto text = juce::JSON::parse ("[" + scripts[i].fromFirstOccurrenceOf ("__onPluginMessage(", false, false).dropLastCharacters (2) + "]")[0];
                    const auto message = juce::JSON::parse (text.toString());
                    if (message["type"].toString() == answerType || message["type"].toString().endsWith ("failed"))
                    {
                        answer = message;
                        return true;
                    }
                }
                return false;
            }, 30000);
            return answer;
        }

        static int serverPid;
        TemporaryHome home;
        KeloProcessor processor;
        std::unique_ptr<KeloEditor> editor;
        juce::StringArray scripts;
        juce::Array<juce::var> requests;
        juce::Array<juce::File> drags;
    };

    int ReferencePage::serverPid = 0;
}

TEST_F (ReferencePage, ConnectsSavesExportsMixesAndDrags)
{
    // Connected, and the greeting reached the page.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return scripts.size() >= 1; }));

    // Save a demo sound.
    const auto saved = actAndWaitForAnswer ("keloPage.saveItem(keloPage.items[0])", "audio-saved");
    ASSERT_EQ (saved["type"].toString(), "audio-saved");
    EXPECT_EQ (readAudioFile (juce::File (saved["payload"]["path"].toString())).bitsPerSample, 24);

    // A region with every edit, into a take.
    const auto take = actAndWaitForAnswer (R"(
        keloPage.select(4);
        for (const [field, value] of Object.entries({ start: 0.5, end: 3.5, fadeIn: 0.25, fadeOut: 0.5, reverse: true, mono: true,
                                                      rate: 1.5, gain: 0.8, format: "flac", bitDepth: 16, take: "chord-take",
                                                      filename: "Chord edit", title: "Chord", comment: "from the test" }))
            keloPage.setField(field, value);
        keloPage.exportItem(keloPage.items[4]);)", "take-ready");
    ASSERT_EQ (take["type"].toString(), "take-ready");
    const juce::File takeFile (take["payload"]["path"].toString());
    EXPECT_EQ (takeFile, home.library().getChildFile (".takes/chord-take.flac"));
    const auto rendered = readAudioFile (takeFile);
    EXPECT_EQ (rendered.samples.getNumChannels(), 1);
    EXPECT_EQ (rendered.bitsPerSample, 16);
    EXPECT_EQ (rendered.samples.getNumSamples(), (int) std::floor (3.0 * 44100 / 1.5));

    // Two sounds mixed, as a library file.
    const auto mixed = actAndWaitForAnswer (R"(
        keloPage.setField("take", ""); keloPage.setField("format", "wav"); keloPage.setField("filename", "");
        keloPage.items[0].check.checked = true; keloPage.items[4].check.checked = true;
        keloPage.exportMix();)", "audio-exported");
    ASSERT_EQ (mixed["type"].toString(), "audio-exported");
    EXPECT_TRUE (readAudioFile (juce::File (mixed["payload"]["path"].toString())).ok);

    // Exported again from the take's local path.
    const auto again = actAndWaitForAnswer ("keloPage.exportItem(keloPage.items.find(i => i.take === 'chord-take'))", "audio-exported");
    ASSERT_EQ (again["type"].toString(), "audio-exported");
    EXPECT_TRUE (readAudioFile (juce::File (again["payload"]["path"].toString())).ok);

    // Pressing the take's drag handle hands its named copy to the drag.
    editor->getWebView().evaluateJavascript (
        "keloPage.items.find(i => i.take === 'chord-take').entry.querySelector('.drag')"
        ".dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! drags.isEmpty(); }));
    EXPECT_EQ (drags[0].getParentDirectory(), home.library());
    EXPECT_TRUE (drags[0].hasIdenticalContentTo (takeFile));
    EXPECT_EQ (drags[0].getFileName(), "Chord edit.flac");

    pumpMessagesFor (500);
    saveScreenshot ("reference-page.png");
}
