// The reference page (webapp/) inside the real editor, driven by script
// through the page the way a user's clicks drive it; every answer's file is
// checked on disk.
#include <gtest/gtest.h>
#include "editor/WebAppOrigin.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/Screenshots.h"
#include "support/TemporaryHome.h"
#include "webview/WebHelperProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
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
            openEditor();
            ASSERT_TRUE (waitForRequest ("ui-ready"));
        }

        void openEditor()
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
        }

        bool waitForRequest (const juce::String& type, int timeoutMs = 20000)
        {
            return pumpMessagesUntil ([this, type]
            {
                for (const auto& request : requests)
                    if (request["type"].toString() == type)
                        return true;
                return false;
            }, timeoutMs);
        }

        /** Asks the page until the condition holds there. */
        bool waitForScript (const juce::String& condition, int timeoutMs = 20000)
        {
            auto held = std::make_shared<bool> (false);
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            while (! *held && juce::Time::getMillisecondCounter() < until)
            {
                editor->getWebView().evaluateJavascript (condition, [held] (bool evaluatedToTrue) { *held = *held || evaluatedToTrue; });
                pumpMessagesFor (250);
            }

            return *held;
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

    // Every control reads: drawn by the page in its own colours, light text
    // on a dark face, never on the engine's light button face.
    EXPECT_TRUE (waitForScript (R"JS(
        (() => {
          const light = (colour) => { const [r, g, b] = colour.match(/[\d.]+/g).map(Number); return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; };
          return [...document.querySelectorAll("select, input:not([type=checkbox])")].every((control) => {
            const style = getComputedStyle(control);
            return style.appearance === "none" && light(style.backgroundColor) < 0.25 && light(style.color) > 0.7;
          }) && [...document.querySelectorAll("option")].every((o) => light(getComputedStyle(o).backgroundColor) < 0.25);
        })())JS", 5000)) << "a control on the engine's own face";

    pumpMessagesFor (500);
    saveScreenshot ("reference-page.png");

    // The takes and files it made are kept across a reload and a reopened editor.
    const auto keepsTheTake = "keloPage.items.some(i => i.take === 'chord-take' && i.entry.querySelector('.drag'))";
    editor->getWebView().evaluateJavascript ("location.reload()");
    EXPECT_TRUE (waitForScript ("document.getElementById('connection').className === 'connected' && " + juce::String (keepsTheTake)));
    editor = nullptr;
    requests.clear();
    openEditor();
    ASSERT_TRUE (waitForRequest ("ui-ready"));
    EXPECT_TRUE (waitForScript (keepsTheTake)) << "in a reopened editor";
}

// Two slow jobs run: the page shows a bar with a Cancel button for each,
// shows them again after a reload, and its Cancel button stops one, which
// leaves no file; the other's answer reaches the reloaded page.
TEST_F (ReferencePage, ShowsRunningJobsAgainAfterAReloadAndCancelsOne)
{
    LoopbackServer sounds;
    LoopbackServer::Response slow;
    slow.body = encodeWav (rampSignal (2, 10 * 44100), 44100.0, 16);
    slow.acceptsRanges = true;
    slow.bytesPerSecond = 300 * 1024;
    sounds.serve ("/slow.wav", slow);
    const auto item = "{ url: " + juce::JSON::toString (sounds.url ("/slow.wav")) + ", name: 'slow' }";

    ASSERT_TRUE (waitForScript ("document.getElementById('connection').className === 'connected'"));
    editor->getWebView().evaluateJavascript ("keloPage.saveItem(" + item + "); keloPage.exportItem(" + item + ");");
    ASSERT_TRUE (waitForScript ("document.querySelectorAll('#jobs li .cancel').length === 2 && document.querySelector('#jobs progress').value > 0"));
    saveScreenshot ("reference-page-jobs.png");

    requests.clear();
    editor->getWebView().evaluateJavascript ("location.reload()");
    ASSERT_TRUE (waitForRequest ("list-jobs"));
    ASSERT_TRUE (waitForScript ("document.querySelectorAll('#jobs li').length === 2"));
    EXPECT_TRUE (waitForScript ("document.querySelector('#jobs li[data-kind=\"save\"] .label').textContent === 'save slow'")) << "its name kept over the reload";

    const auto before = scripts.size();
    editor->getWebView().evaluateJavascript ("document.querySelector('#jobs li[data-kind=\"save\"] .cancel').click()");
    ASSERT_TRUE (waitForRequest ("cancel-job"));
    ASSERT_TRUE (waitForScript ("document.querySelectorAll('#jobs li').length === 0 && document.querySelectorAll('#answers li').length === 2", 30000));

    juce::StringArray answers;
    for (int i = before; i < scripts.size(); ++i)
    {
        const auto text = juce::JSON::parse ("[" + scripts[i].fromFirstOccurrenceOf ("__onPluginMessage(", false, false).dropLastCharacters (2) + "]")[0];
        const auto message = juce::JSON::parse (text.toString());
        if (message["type"].toString() != "job-progress")
            answers.add (message["type"].toString() + " " + message["payload"]["reason"].toString());
    }
    answers.sort (false);
    EXPECT_EQ (answers.joinIntoString (","), "audio-exported ,audio-save-failed cancelled");
    EXPECT_TRUE (waitForScript ("document.querySelector('#answers').textContent.includes('(cancelled)')"));

    juce::StringArray left;
    for (const auto& entry : juce::RangedDirectoryIterator (home.library(), true, "*", juce::File::findFiles))
        left.add (entry.getFile().getFileName());
    ASSERT_EQ (left.size(), 1) << left.joinIntoString (",");
    EXPECT_TRUE (left[0].startsWith ("export-") && left[0].endsWith (".wav")) << "the export's file, and nothing of the save: " << left[0];
}

// Visited once, the page opens from its own cache without its server, in a
// new editor and in a new web engine alike, connects, and exports what the
// library holds. Without a cache, Kelo's own screen waits for the server.
TEST_F (ReferencePage, OpensFromItsCacheWhenItsServerIsDown)
{
    // A web engine of this test's home: an empty profile, then the page's copy in it.
    editor = nullptr;
    WebHelperProcess::deleteInstance();
    requests.clear();
    openEditor();
    ASSERT_TRUE (waitForRequest ("ui-ready"));
    ASSERT_TRUE (waitForScript ("document.body.dataset.offlineReady === 'true'"));

    const auto source = home.library().getChildFile ("kept.wav");
    ASSERT_TRUE (source.getParentDirectory().createDirectory());
    const auto wav = encodeWav (rampSignal (2, 44100), 44100.0, 16);
    ASSERT_TRUE (source.replaceWithData (wav.getData(), wav.getSize()));

    TearDownTestSuite();
    const auto reopen = [this]
    {
        editor = nullptr;
        requests.clear();
        openEditor();
        return waitForRequest ("ui-ready") && waitForScript ("! document.getElementById('offline').hidden");
    };

    EXPECT_TRUE (reopen()) << "a new editor";
    const auto exported = actAndWaitForAnswer ("keloPage.exportItem({ path: " + juce::JSON::toString (source.getFullPathName()) + ", name: 'kept' })",
                                               "audio-exported");
    EXPECT_EQ (exported["type"].toString(), "audio-exported");

    // What needs no server works; a save by address fails as it always does.
    const auto take = actAndWaitForAnswer ("keloPage.setField('take', 'offline-take');"
                                           "keloPage.exportItem({ path: " + juce::JSON::toString (source.getFullPathName()) + ", name: 'kept' })",
                                           "take-ready");
    ASSERT_EQ (take["type"].toString(), "take-ready");
    editor->getWebView().evaluateJavascript (
        "keloPage.items.find(i => i.take === 'offline-take').entry.querySelector('.drag')"
        ".dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
    EXPECT_TRUE (pumpMessagesUntil ([this] { return ! drags.isEmpty(); }));
    EXPECT_EQ (actAndWaitForAnswer ("keloPage.saveItem(keloPage.items[0])", "audio-saved")["type"].toString(), "audio-save-failed");

    WebHelperProcess::deleteInstance();
    EXPECT_TRUE (reopen()) << "a new web engine";
    pumpMessagesFor (1000);
    saveScreenshot ("reference-page-offline.png");

    // A second process of the user's (here: the first one's lock held)
    // works on a copy of the data, which goes when it ends.
    editor = nullptr;
    WebHelperProcess::deleteInstance();
    const auto profile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelo/WebView");
    const auto lock = ::open (profile.getChildFile (".lock").getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ (::flock (lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE (reopen()) << "a second process";
    const auto snapshots = home.getFolder().getChildFile (".cache/Kelo/WebView-snapshots");
    EXPECT_TRUE (snapshots.getChildFile ("snapshot-" + juce::String (WebHelperProcess::getInstance()->getProcessId())).isDirectory());
    editor = nullptr;
    WebHelperProcess::deleteInstance();
    EXPECT_EQ (snapshots.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    ::close (lock);

    // No copy and no server: our screen, until the server answers.
    editor = nullptr;
    WebHelperProcess::deleteInstance();
    {
        TemporaryHome empty;
        requests.clear();
        openEditor();
        pumpMessagesFor (3000);
        EXPECT_FALSE (waitForRequest ("ui-ready", 1)) << "the page came from nowhere";
        SetUpTestSuite();
        EXPECT_TRUE (waitForRequest ("ui-ready", 20000));
        editor = nullptr;
        WebHelperProcess::deleteInstance();   // the next test's engine gets the usual home
    }
}
