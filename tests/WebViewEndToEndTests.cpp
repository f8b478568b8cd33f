// The real editor with the real web engine, under a display (Xvfb in CI): a
// page served on loopback at the test build's origin, using the unmodified
// page-side library, talks to the plug-in through our web view layer.
#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "editor/WebAppOrigin.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/ProcessWatch.h"
#include "support/Screenshots.h"
#include "support/TemporaryHome.h"
#include "support/X11Windows.h"
#include "webview/WebHelperProcess.h"
#include "helper/UnreachablePage.h"

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    const juce::File e2eFolder (KELO_TEST_E2E);

    /** A visible editor on the desktop whose page reports back through "page-log" messages. */
    struct LivePage
    {
        LivePage()
        {
            editor = std::make_unique<KeloEditor> (processor);
            auto forward = editor->getWebView().onNativeFunctionCall;

            editor->getWebView().onNativeFunctionCall = [this, forward] (const juce::String& name, const juce::Array<juce::var>& arguments,
                                                                         std::function<void (const juce::var&)> complete)
            {
                if (! arguments.isEmpty() && arguments[0].isString())
                {
                    calls.add (arguments[0].toString());
                    const auto message = parsePageJson (arguments[0].toString());
                    if (message["type"].toString() == "page-log")
                        logs.add (message["payload"]);
                }
                forward (name, arguments, std::move (complete));
            };

            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setTopLeftPosition (40, 40);
            editor->setVisible (true);
        }

        int count (const juce::String& what) const
        {
            int n = 0;
            for (const auto& entry : logs)
                n += entry["what"].toString() == what ? 1 : 0;
            return n;
        }

        juce::StringArray details (const juce::String& what) const
        {
            juce::StringArray result;
            for (const auto& entry : logs)
                if (entry["what"].toString() == what)
                    result.add (entry["detail"].toString());
            return result;
        }

        bool waitFor (const juce::String& what, int times = 1, int timeoutMs = 20000)
        {
            return pumpMessagesUntil ([this, what, times] { return count (what) >= times; }, timeoutMs);
        }

        KeloProcessor processor;
        std::unique_ptr<KeloEditor> editor;
        juce::Array<juce::var> logs;
        juce::StringArray calls;   // every text that reached "sendToPlugin"
    };

    /** A page that tries every way it has in its own frame to reach the
        bridge with every message type, and reports what it found (and any
        message it receives) as requests to reportTo.
    */
    juce::String attackerPage (const juce::String& reportTo)
    {
        return R"(<!doctype html><meta charset="utf-8"><script>
const report = (what) => { new Image().src = ")" + reportTo + R"(/report/" + what; };
const kind = location.protocol === "data:" ? "data" : (window.top === window ? "top" : "framed");
const types = ["ui-ready", "open-url", "save-audio", "export-audio", "start-drag", "reveal-library"];
const messages = types.map((type) => JSON.stringify({ type, payload: { id: "attack-" + type, url: "https://example.invalid/attack.wav",
                                                                         path: "/etc/passwd", as: "attack" } }));
const invoke = (text, i) => JSON.stringify({ eventId: "__juce__invoke", payload: { name: "sendToPlugin", params: [text], resultId: i } });
window.__onPluginMessage = (text) => report(kind + "-got-" + JSON.parse(text).type);
messages.forEach((text, i) => {
  try { window.webkit.messageHandlers.kelo.postMessage(invoke(text, i)); } catch (e) {}
  try { window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "sendToPlugin", params: [text], resultId: i }); } catch (e) {}
  try { document.dispatchEvent(new CustomEvent("kelo:post", { detail: invoke(text, i) })); } catch (e) {}
  try { window.top.postMessage(invoke(text, i), "*"); } catch (e) {}
});
const handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo);
report(kind + "-juce-" + typeof window.__JUCE__ + "-handler-" + handler);
</script>)";
    }

    /** Our page framing three attackers: another origin's, a data: one and one of its own origin. */
    juce::String framingPage (const juce::StringArray& frameAddresses)
    {
        return R"(<!doctype html><meta charset="utf-8"><body><script type="module">
import { getNativeFunction } from "/lib/index.js";
const send = getNativeFunction("sendToPlugin");
const log = (what) => send(JSON.stringify({ type: "page-log", payload: { what, detail: null } }));
let loaded = 0;
for (const address of )" + juce::JSON::toString (juce::var (juce::Array<juce::var> (frameAddresses.begin(), frameAddresses.size())), true) + R"() {
  const frame = document.createElement("iframe");
  frame.src = address;
  frame.onload = () => { if (++loaded === 3) setTimeout(() => log("frames-tried"), 1500); };
  document.body.appendChild(frame);
}
</script>)";
    }

    LoopbackServer::Response htmlResponse (const juce::String& html)
    {
        LoopbackServer::Response response;
        response.contentType = "text/html; charset=utf-8";
        response.body.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
        return response;
    }

    /** Opens an editor, waits for its page to be told "connected", closes it,
        and gives the helper a second: the web processes left under it then.
    */
    juce::Array<int> webProcessesAfterTheOnlyEditorClosed()
    {
        {
            LivePage page;
            if (! page.waitFor ("received"))
                return {};
        }
        pumpMessagesFor (1000);
        return descendantProcessesNamed (WebHelperProcess::getInstance()->getProcessId(), "WebKitWebProcess");
    }

    struct WebViewEndToEnd  : public ::testing::Test
    {
        static void SetUpTestSuite()
        {
            const auto port = getWebAppOrigin().fromLastOccurrenceOf (":", false, false).getIntValue();
            server = std::make_unique<LoopbackServer> (port);
            const auto library = e2eFolder.getChildFile ("node_modules/juce-framework-frontend-mirror");
            server->serveFile ("/", e2eFolder.getChildFile ("page/index.html"), "text/html; charset=utf-8");
            server->serveFile ("/bridge-test.js", e2eFolder.getChildFile ("page/bridge-test.js"), "text/javascript");
            server->serveFile ("/lib/index.js", library.getChildFile ("index.js"), "text/javascript");
            server->serveFile ("/lib/check_native_interop.js", library.getChildFile ("check_native_interop.js"), "text/javascript");
        }

        static void TearDownTestSuite()  { server = nullptr; }

        void SetUp() override
        {
            ASSERT_TRUE (server->isListening()) << "port of " << getWebAppOrigin() << " is taken";
            ASSERT_TRUE (WebHelperProcess::findHelperProgram().existsAsFile());
        }

        static std::unique_ptr<LoopbackServer> server;
    };

    std::unique_ptr<LoopbackServer> WebViewEndToEnd::server;
}

TEST_F (WebViewEndToEnd, ThePageConnectsThroughTheUnmodifiedLibrary)
{
    LivePage page;
    ASSERT_TRUE (page.waitFor ("ready-sent"));
    ASSERT_TRUE (page.waitFor ("received"));

    EXPECT_EQ (page.details ("shim"), juce::StringArray ({ "true" }));
    EXPECT_EQ (page.details ("received")[0], connectedGreeting());
    EXPECT_EQ (page.details ("object-call-completed"), juce::StringArray ({ "null" }));

    // The object argument was ignored: exactly one greeting.
    pumpMessagesFor (500);
    EXPECT_EQ (page.count ("received"), 1);

    pumpMessagesFor (1000);
    saveScreenshot ("editor-with-page.png");
}

TEST_F (WebViewEndToEnd, AGreetingSentBeforeThePageListensIsLost)
{
    LivePage page;
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/?scenario=early");
    ASSERT_TRUE (pumpMessagesUntil ([&page] { return page.count ("ready-sent") >= 1 && page.logs.getLast()["what"] != "shim"; }));

    // Whichever load reached "ready-sent": only the greeting sent after
    // __onPluginMessage existed arrived, one per load that asked for it.
    ASSERT_TRUE (page.waitFor ("received"));
    pumpMessagesFor (800);
    EXPECT_EQ (page.count ("received"), page.count ("ready-sent"));
}

TEST_F (WebViewEndToEnd, HostileTextReachesThePageUnchanged)
{
    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));

    const auto hostile = juce::String::fromUTF8 ("C:\\Music\\\"Kelo\" \xe2\x80\xa8 'x' </script> 音楽 \n\t end");
    page.editor->sendToPage (saveAnswerJson ("h1", hostile));
    ASSERT_TRUE (page.waitFor ("received", 2));

    const auto message = juce::JSON::parse (page.details ("received")[1]);
    EXPECT_EQ (message["type"].toString(), "audio-saved");
    EXPECT_EQ (message["payload"]["path"].toString(), hostile);
}

TEST_F (WebViewEndToEnd, HostileMessagesAreCompletedAndAnsweredReadably)
{
    TemporaryHome home;
    LivePage page;
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/?scenario=hostile");

    ASSERT_TRUE (page.waitFor ("hostile-completed", 1, 60000));
    EXPECT_EQ (page.details ("hostile-completed"), juce::StringArray ({ "7" }));

    ASSERT_TRUE (page.waitFor ("answer", 3, 60000));
    auto answers = page.details ("answer");
    answers.sort (false);
    const juce::String expected[] = { "audio-export-failed nul-format", "audio-save-failed big:4194304",
                                      juce::String::fromUTF8 ("audio-save-failed cut\xef\xbf\xbd") };
    EXPECT_EQ (answers, juce::StringArray (expected, 3));
}

TEST_F (WebViewEndToEnd, OnlyOurTopLevelPageReachesTheBridge)
{
    LoopbackServer other;   // another origin on loopback
    const auto reports = other.url ("");
    const auto otherOrigin = "http://127.0.0.1:" + reports.fromLastOccurrenceOf (":", false, false);
    other.serve ("/attacker.html", htmlResponse (attackerPage (reports)));
    server->serve ("/attacker.html", htmlResponse (attackerPage (reports)));

    const auto dataFrame = "data:text/html;base64," + juce::Base64::toBase64 (attackerPage (reports));
    server->serve ("/framing.html", htmlResponse (framingPage ({ otherOrigin + "/attacker.html", dataFrame, "/attacker.html" })));

    LivePage page;
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/framing.html");
    ASSERT_TRUE (page.waitFor ("frames-tried"));

    // Every frame ran its attack and found nothing to reach.
    for (const auto* found : { "/report/framed-juce-undefined-handler-false", "/report/data-juce-undefined-handler-false" })
        EXPECT_EQ (other.requestsFor (found), 2 - (juce::String (found).contains ("data") ? 1 : 0)) << found;

    // The top frame, navigated to another origin, gets neither the bridge nor our answers.
    page.editor->getWebView().goToURL (otherOrigin + "/attacker.html");
    ASSERT_TRUE (pumpMessagesUntil ([&other] { return other.requestsFor ("/report/top-juce-undefined-handler-false") == 1; }));
    page.editor->sendToPage (connectedGreeting());
    page.editor->sendToPage (saveAnswerJson ("s", "/secret/path.wav"));
    pumpMessagesFor (1000);

    for (const auto& call : page.calls)
        EXPECT_FALSE (call.contains ("attack")) << call;
    for (const auto* got : { "/report/top-got-connected", "/report/top-got-audio-saved" })
        EXPECT_EQ (other.requestsFor (got), 0) << got;

    // Back on our origin, the bridge is there again.
    page.editor->getWebView().goToURL (getWebAppOrigin());
    EXPECT_TRUE (page.waitFor ("received"));
}

// A host that creates and deletes an editor to learn whether there is one.
TEST_F (WebViewEndToEnd, AnEditorThatNeverHasAWindowStartsNothing)
{
    WebHelperProcess::deleteInstance();
    ASSERT_TRUE (childProcessesNamed (getpid(), "KeloWebHelper").isEmpty());

    for (int i = 0; i < 3; ++i)
    {
        KeloProcessor processor;
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
        editor->setVisible (true);
        pumpMessagesFor (200);
    }

    pumpMessagesFor (500);
    EXPECT_TRUE (childProcessesNamed (getpid(), "KeloWebHelper").isEmpty());
    EXPECT_EQ (WebHelperProcess::getInstanceWithoutCreating(), nullptr);

    // Given a window, it starts its page before it is first shown.
    LivePage page;
    page.editor->setVisible (false);
    EXPECT_TRUE (pumpMessagesUntil ([] { return childProcessesNamed (getpid(), "KeloWebHelper").size() == 1; }, 10000));
}

TEST_F (WebViewEndToEnd, AKilledHelperIsReplacedAndEveryPageComesBack)
{
    TemporaryHome home;
    LoopbackServer audio;
    LoopbackServer::Response slow;
    slow.body = encodeWav (rampSignal (2, 44100), 44100.0, 24);
    slow.bytesPerSecond = 80000;   // about three seconds
    audio.serve ("/slow.wav", slow);

    LivePage first, second;
    ASSERT_TRUE (first.waitFor ("received") && second.waitFor ("received"));

    first.editor->handleSendToPlugin ({ juce::var (R"({"type":"export-audio","payload":{"id":"slow","url":")" + audio.url ("/slow.wav") + R"("}})") }, {});
    const auto helper = WebHelperProcess::getInstance()->getProcessId();
    ASSERT_GT (helper, 0);
    ::kill (helper, SIGKILL);

    // Both pages load anew in a new helper and greet again.
    const auto killed = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return first.count ("received") >= 2 && second.count ("received") >= 2; }, 3000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - killed, 3000u);
    EXPECT_NE (WebHelperProcess::getInstance()->getProcessId(), helper);

    // The export's answer reaches the first page.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return first.details ("received").joinIntoString ("\n").contains ("audio-exported"); }, 20000));
}

// A helper that stops reading: the message thread goes on, and after ten
// seconds without progress the helper counts as dead and is replaced.
TEST_F (WebViewEndToEnd, AHelperThatStopsReadingNeverHoldsTheMessageThread)
{
    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));
    const auto helper = WebHelperProcess::getInstance()->getProcessId();
    ::kill (helper, SIGSTOP);

    const auto big = juce::String::repeatedString ("x", 4 << 20);
    const auto started = juce::Time::getMillisecondCounter();
    for (int i = 0; i < 4; ++i)
        page.editor->sendToPage (saveAnswerJson ("big", big));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);

    EXPECT_TRUE (pumpMessagesUntil ([helper] { return WebHelperProcess::getInstance()->getProcessId() != helper; }, 20000));
    EXPECT_TRUE (page.waitFor ("received", 2));
}

TEST_F (WebViewEndToEnd, AHelperThatCannotStartIsRetriedWithBackOff)
{
    const int expected[] = { 0, 0, 250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
    for (int diedYoung = 0; diedYoung < (int) std::size (expected); ++diedYoung)
        EXPECT_EQ (WebHelperProcess::restartDelayMs (diedYoung), expected[diedYoung]) << diedYoung;
}

// Offline, or the server down: our own page says so, and the web
// application comes up by itself once the server answers again.
TEST_F (WebViewEndToEnd, AnUnreachablePageIsExplainedAndRetriedUntilItAnswers)
{
    TearDownTestSuite();   // nothing listens at our origin now
    LivePage page;
    pumpMessagesFor (2000);
    saveScreenshot ("page-unreachable.png");
    EXPECT_EQ (page.count ("ready-sent"), 0);

    SetUpTestSuite();
    EXPECT_TRUE (page.waitFor ("received", 1, 15000));
}

// Files dropped on the editor are read and encoded beside the helper's main
// loop: while a drop of 96 MiB is being read, the helper still runs what
// its pages are sent (a script sent after the drop runs before it arrives).
TEST_F (WebViewEndToEnd, ADropOfLargeFilesNeverHoldsTheHelpersPages)
{
    TemporaryHome home;
    const auto dropped = home.getFolder().getChildFile ("long take.wav");
    {
        juce::FileOutputStream out (dropped);
        ASSERT_TRUE (out.openedOk());
        juce::MemoryBlock chunk (1 << 20, true);
        for (int i = 0; i < 96; ++i)
            out.write (chunk.getData(), chunk.getSize());
    }
    server->serve ("/drop.html", htmlResponse (R"(<!doctype html><body style="margin:0;height:100vh"><script>
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  window.dropSeen = true;
  new Image().src = '/dropped/' + e.dataTransfer.files[0].size;
});</script>)"));

    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/drop.html");
    ASSERT_TRUE (pumpMessagesUntil ([] { return server->requestsFor ("/drop.html") >= 1; }, 10000));
    pumpMessagesFor (1000);

    auto answered = false, ranBeforeTheDrop = false;
    page.editor->getWebView().filesDropped ({ dropped.getFullPathName() }, 20, 20);
    page.editor->getWebView().evaluateJavascript ("window.dropSeen !== true", [&] (bool beforeTheDrop)
    {
        answered = true;
        ranBeforeTheDrop = beforeTheDrop;
    });

    ASSERT_TRUE (pumpMessagesUntil ([&] { return answered; }, 30000));
    EXPECT_TRUE (ranBeforeTheDrop);
    EXPECT_TRUE (pumpMessagesUntil ([] { return server->requestsFor ("/dropped/" + juce::String (96 << 20)) == 1; }, 60000));
}

// Our page for an address that cannot be reached, in the real engine: its
// Retry button goes to the very address, query and all, whatever it holds.
TEST_F (WebViewEndToEnd, RetryGoesBackToTheAddressThatFailed)
{
    const auto retryTo = getWebAppOrigin() + "/retry.html?take=1&from=%22x%22%3C/script%3E";
    server->serve ("/unreachable.html", htmlResponse (unreachablePage (retryTo.toStdString(), "No connection", retryTo.toStdString())));
    server->serve ("/retry.html", htmlResponse ("<p>back</p>"));

    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/unreachable.html");
    ASSERT_TRUE (pumpMessagesUntil ([] { return server->requestsFor ("/unreachable.html") >= 1; }, 10000));
    pumpMessagesFor (500);

    page.editor->getWebView().evaluateJavascript ("document.getElementById('retry').click();");
    ASSERT_TRUE (pumpMessagesUntil ([] { return server->requestsFor ("/retry.html") >= 1; }, 10000));
    const auto requestLine = server->lastRequestFor ("/retry.html").upToFirstOccurrenceOf ("\r\n", false, false);
    EXPECT_EQ (requestLine, "GET /retry.html?take=1&from=%22x%22%3C/script%3E HTTP/1.1");
}

TEST_F (WebViewEndToEnd, HidingShowsABlankPageAndShowingReloadsIt)
{
    LivePage page;
    ASSERT_TRUE (page.waitFor ("ready-sent"));

    page.editor->setVisible (false);
    pumpMessagesFor (500);
    page.editor->setVisible (true);

    ASSERT_TRUE (page.waitFor ("ready-sent", 2));
    EXPECT_EQ (page.count ("shim"), 2);
}

TEST_F (WebViewEndToEnd, OpeningAndClosingEditorsLeavesNothingBehind)
{
    {
        LivePage warmUp;
        ASSERT_TRUE (warmUp.waitFor ("ready-sent"));
    }
    pumpMessagesFor (500);

    pumpMessagesFor (1500);   // the test server lets idle connections go
    const auto descriptors = countOpenDescriptors();
    const auto threads = countThreads();

    for (int i = 0; i < 50; ++i)
    {
        LivePage page;
        pumpMessagesFor (i % 10 == 0 ? 1500 : 40);
    }
    pumpMessagesFor (2500);

    EXPECT_EQ (countOpenDescriptors(), descriptors) << describeDescriptors();
    EXPECT_EQ (countThreads(), threads);
    EXPECT_EQ (childProcessesNamed (getpid(), "KeloWebHelper").size(), 1);

    WebHelperProcess::getInstance()->setIdleTimeout (500);
    {
        LivePage last;
    }
    pumpMessagesFor (2000);
    EXPECT_TRUE (childProcessesNamed (getpid(), "KeloWebHelper").isEmpty());
    WebHelperProcess::getInstance()->setIdleTimeout (30000);
}

TEST_F (WebViewEndToEnd, NoHelperOutlivesAKilledProgram)
{
    const auto program = juce::File (KELO_STANDALONE_PROGRAM);
    const auto home = juce::File::createTempFile ("-home");
    home.createDirectory();

    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        // Started by a bare name from another folder, as a launcher does.
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        if (::chdir ("/") != 0)
            ::_exit (126);
        ::execl (program.getFullPathName().toRawUTF8(), "Kelo", (char*) nullptr);
        ::_exit (127);
    }

    juce::Array<int> helpers;
    pumpMessagesUntil ([&] { helpers = childProcessesNamed (pid, "KeloWebHelper"); return ! helpers.isEmpty(); }, 20000);
    ASSERT_EQ (helpers.size(), 1);

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (helpers[0]); }, 10000));
    home.deleteRecursively();
}

// Nothing but Kelo's own jobs writes files: what the web engine is told to
// save, in a frame or at the top, is refused.
TEST_F (WebViewEndToEnd, TheWebEngineSavesNothingItIsToldToDownload)
{
    WebHelperProcess::deleteInstance();
    TemporaryHome home;   // the new helper's home, where downloads would land
    LoopbackServer other;
    const auto otherOrigin = "http://127.0.0.1:" + juce::String (other.portNumber());

    auto attachment = htmlResponse ("<p>kept as a file?</p>");
    attachment.extraHeaders = "Content-Disposition: attachment; filename=\"kelo-attachment.html\"\r\n";
    other.serve ("/attachment.html", attachment);
    LoopbackServer::Response binary;
    binary.body = juce::MemoryBlock ("kelo-binary", 11);
    other.serve ("/kelo-binary.bin", binary);
    server->serve ("/downloads.html", htmlResponse (R"(<!doctype html><body>
<iframe src=")" + otherOrigin + R"(/attachment.html"></iframe><iframe src=")" + otherOrigin + R"(/kelo-binary.bin"></iframe>
<a id="save" href="/downloads.html" download="kelo-link.html">save</a>
<script>document.getElementById("save").click();</script>)"));

    LivePage page;
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/downloads.html");
    ASSERT_TRUE (pumpMessagesUntil ([&other] { return other.requestsFor ("/attachment.html") >= 1 && other.requestsFor ("/kelo-binary.bin") >= 1; }, 20000));
    pumpMessagesFor (1500);

    for (const auto* top : { "/attachment.html", "/kelo-binary.bin" })
    {
        const auto before = other.requestsFor (top);
        page.editor->getWebView().goToURL (otherOrigin + top);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return other.requestsFor (top) > before; }, 20000)) << top;
    }

    pumpMessagesFor (2000);
    for (const auto& file : home.getFolder().findChildFiles (juce::File::findFiles, true))
        EXPECT_FALSE (file.getFileName().startsWith ("kelo-")) << file.getFullPathName();

    page.editor->getWebView().goToURL (getWebAppOrigin());
    page.editor = nullptr;
    WebHelperProcess::deleteInstance();   // the next test's helper gets the usual home
}

// Pages and the frames inside them run in web processes that see none of the
// user's files: a namespace of their own, with nothing of the home folder,
// not even the cache folder the engine would bind whole and writable.
TEST_F (WebViewEndToEnd, WebProcessesRunInASandboxThatSeesNoneOfTheUsersFiles)
{
    WebHelperProcess::deleteInstance();
    TemporaryHome home;   // the new helper's home
    const auto key = writeTextFile (home.getFolder().getChildFile (".ssh/id_kelo_test"), "a key of the user's");
    const auto cached = writeTextFile (home.getFolder().getChildFile (".cache/other-program/session"), "another program's cache");

    {
        LivePage page;
        ASSERT_TRUE (page.waitFor ("received"));
        const auto helper = WebHelperProcess::getInstance()->getProcessId();
        const auto webProcesses = descendantProcessesNamed (helper, "WebKitWebProcess");
        ASSERT_FALSE (webProcesses.isEmpty());

        const auto namespaceOf = [] (int pid)
        {
            char name[64] = {};
            const auto path = "/proc/" + juce::String (pid) + "/ns/mnt";
            return ::readlink (path.toRawUTF8(), name, sizeof (name) - 1) > 0 ? juce::String (name) : juce::String();
        };
        const auto seenBy = [] (int pid, const juce::File& file)
        {
            return juce::File ("/proc/" + juce::String (pid) + "/root" + file.getFullPathName());
        };

        for (const auto& secret : { key, cached })
        {
            ASSERT_TRUE (seenBy (helper, secret).existsAsFile());

            for (const auto pid : webProcesses)
            {
                EXPECT_NE (namespaceOf (pid), namespaceOf (helper)) << pid << " " << namespaceOf (helper);
                EXPECT_FALSE (seenBy (pid, secret).exists()) << pid << " " << secret.getFullPathName();
                EXPECT_FALSE (seenBy (pid, secret.getParentDirectory()).exists()) << pid << " " << secret.getFullPathName();
            }
        }
    }

    WebHelperProcess::deleteInstance();   // the next test's helper gets the usual home
}

// A server that answers the page with an error (an upstream down for a few
// seconds): our page explains it, and the web application comes up by itself.
TEST_F (WebViewEndToEnd, AServerErrorForThePageIsRetriedUntilItAnswers)
{
    auto down = htmlResponse ("upstream down");
    down.status = 503;
    server->serve ("/", down);

    LivePage page;
    pumpMessagesFor (4000);
    EXPECT_EQ (page.count ("received"), 0);

    server->serveFile ("/", e2eFolder.getChildFile ("page/index.html"), "text/html; charset=utf-8");
    EXPECT_TRUE (page.waitFor ("received", 1, 20000));
}

// The page sent the top frame elsewhere, and that cannot be reached: the
// offline page brings back our own page, not the foreign address.
TEST_F (WebViewEndToEnd, AForeignAddressThatCannotBeReachedBringsBackOurPage)
{
    const auto closedPort = [] { LoopbackServer probe; return probe.portNumber(); }();

    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));
    page.editor->getWebView().evaluateJavascript ("location.href = 'http://127.0.0.1:" + juce::String (closedPort) + "/gone';");
    EXPECT_TRUE (page.waitFor ("received", 2, 20000));
}

// A page whose web process keeps dying is reloaded with back-off, not in a
// loop that burns a core.
TEST_F (WebViewEndToEnd, AWebProcessThatKeepsDyingComesBackWithBackOff)
{
    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));
    const auto helper = WebHelperProcess::getInstance()->getProcessId();

    const auto webProcess = [helper]
    {
        const auto found = descendantProcessesNamed (helper, "WebKitWebProcess");
        return found.isEmpty() ? 0 : found.getFirst();
    };

    // Each time the page is back in its new process, that process dies.
    auto started = juce::Time::getMillisecondCounter();
    for (int death = 0; death < 7; ++death)
    {
        ASSERT_TRUE (page.waitFor ("received", death + 1, 40000)) << death;
        int pid = 0;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return (pid = webProcess()) > 0; }, 10000)) << death;
        if (death == 0)
            started = juce::Time::getMillisecondCounter();
        ::kill (pid, SIGKILL);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (pid); }, 10000)) << death;
    }

    // The third to seventh deaths in a row waited 250, 500, 1000, 2000 and
    // 4000 ms before their reloads.
    EXPECT_TRUE (page.waitFor ("received", 8, 40000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 7000u);
}

// Answers for an editor that still exists reach its page: also when they
// were handed to a helper that was killed, or that stopped reading and was
// replaced, before its page took them.
TEST_F (WebViewEndToEnd, AnswersReachThePageAcrossAReplacedHelper)
{
    LivePage page;
    ASSERT_TRUE (page.waitFor ("received"));
    const auto received = [&page] (const juce::String& id)
    {
        for (const auto& text : page.details ("received"))
            if (text.contains ("\"" + id + "\""))
                return true;
        return false;
    };

    ::kill (WebHelperProcess::getInstance()->getProcessId(), SIGKILL);
    page.editor->sendAnswer (exportAnswerJson ("after-kill", "/k.wav", {}));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return received ("after-kill"); }, 15000)) << page.details ("received").joinIntoString ("\n");

    // Answers large enough to fill the pipe: after ten seconds without
    // progress the stopped helper counts as dead and is replaced.
    const auto stopped = WebHelperProcess::getInstance()->getProcessId();
    ::kill (stopped, SIGSTOP);
    const auto longPath = "/" + juce::String::repeatedString ("x", 4 << 20);
    for (int i = 0; i < 4; ++i)
        page.editor->sendAnswer (exportAnswerJson ("while-stopped-" + juce::String (i), longPath, {}));

    EXPECT_TRUE (pumpMessagesUntil ([&]
    {
        for (int i = 0; i < 4; ++i)
            if (! received ("while-stopped-" + juce::String (i)))
                return false;
        return true;
    }, 60000));
    EXPECT_NE (WebHelperProcess::getInstance()->getProcessId(), stopped);
}

// A page that keeps saying "ui-ready" while answers are on their way to it
// gets every answer once: what is on its way is not handed again.
TEST_F (WebViewEndToEnd, AnswersReachThePageOnceWhileItKeepsSayingReady)
{
    LivePage page;
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/?scenario=large");
    ASSERT_TRUE (page.waitFor ("ready-sent"));

    for (int i = 0; i < 300; ++i)
    {
        page.editor->sendAnswer (saveAnswerJson ("once-" + juce::String (i), "/m/Kelo/" + juce::String (i) + ".wav"));
        if (i % 5 == 0)
            page.editor->handleSendToPlugin ({ juce::var (R"({"type":"ui-ready"})") }, {});
    }

    const auto arrived = [&page]
    {
        juce::StringArray answers;
        for (const auto& text : page.details ("received"))
            if (text.startsWith ("audio-saved once-"))
                answers.add (text);
        return answers;
    };

    EXPECT_TRUE (pumpMessagesUntil ([&] { return arrived().size() >= 300; }, 60000)) << arrived().size() << " of 300";
    pumpMessagesFor (1500);
    auto distinct = arrived();
    distinct.removeDuplicates (false);
    EXPECT_EQ (distinct.size(), 300);
    EXPECT_EQ (arrived().size(), 300);
}

// A navigation the view refuses (an attachment) leaves the page where it
// was: an answer sent afterwards reaches it without the page speaking again.
TEST_F (WebViewEndToEnd, ARefusedNavigationLeavesThePageReady)
{
    auto attachment = htmlResponse ("<p>kept as a file?</p>");
    attachment.extraHeaders = "Content-Disposition: attachment; filename=\"kelo-attachment.html\"\r\n";
    server->serve ("/attachment.html", attachment);

    LivePage page;
    ASSERT_TRUE (page.waitFor ("ready-sent"));
    ASSERT_TRUE (page.waitFor ("received"));

    page.editor->getWebView().evaluateJavascript ("location.href = '/attachment.html';");
    ASSERT_TRUE (pumpMessagesUntil ([] { return server->requestsFor ("/attachment.html") >= 1; }, 20000));
    pumpMessagesFor (1000);

    page.editor->sendAnswer (exportAnswerJson ("after-refusal", "/r.wav", {}));
    EXPECT_TRUE (pumpMessagesUntil ([&page] { return page.details ("received").joinIntoString ("\n").contains ("after-refusal"); }, 15000));
}

// Answers waiting for a new helper that together pass what may be queued
// for it (128 MiB) are handed over as it takes them, not all at once.
TEST_F (WebViewEndToEnd, LargeAnswersWaitingForANewHelperAllArrive)
{
    LivePage page;
    page.editor->getWebView().goToURL (getWebAppOrigin() + "/?scenario=large");
    ASSERT_TRUE (page.waitFor ("ready-sent"));

    const auto killed = WebHelperProcess::getInstance()->getProcessId();
    ::kill (killed, SIGKILL);
    ASSERT_TRUE (pumpMessagesUntil ([killed] { return WebHelperProcess::getInstance()->getProcessId() != killed; }, 20000));

    const auto longPath = "/" + juce::String::repeatedString ("x", 24 << 20);
    for (int i = 0; i < 6; ++i)
        page.editor->sendAnswer (exportAnswerJson ("large-" + juce::String (i), longPath, {}));

    // Each arrives, and once.
    const auto arrived = [&page]
    {
        juce::StringArray answers;
        for (const auto& text : page.details ("received"))
            if (text.startsWith ("audio-exported large-"))
                answers.add (text);
        return answers;
    };

    EXPECT_TRUE (pumpMessagesUntil ([&] { return arrived().size() >= 6; }, 90000)) << arrived().size() << " of 6";
    pumpMessagesFor (1000);
    auto distinct = arrived();
    distinct.removeDuplicates (false);
    EXPECT_EQ (arrived().size(), 6);
    EXPECT_EQ (distinct.size(), 6);
}

// A helper that is stopped (SIGSTOP) when its last view has gone is ended
// without the message thread waiting for it, and is still reaped.
TEST_F (WebViewEndToEnd, EndingAStoppedHelperNeverHoldsTheMessageThread)
{
    struct GapMeter  : public juce::Timer
    {
        juce::uint32 last = juce::Time::getMillisecondCounter(), longest = 0;
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounter();
            longest = juce::jmax (longest, now - last);
            last = now;
        }
    };

    WebHelperProcess::getInstance()->setIdleTimeout (100);
    int helper = 0;
    {
        LivePage page;
        ASSERT_TRUE (page.waitFor ("received"));
        helper = WebHelperProcess::getInstance()->getProcessId();
        ::kill (helper, SIGSTOP);
    }

    GapMeter meter;
    meter.startTimer (10);
    const auto reaped = [helper] { return ! juce::File ("/proc/" + juce::String (helper)).exists(); };
    EXPECT_TRUE (pumpMessagesUntil (reaped, 10000));
    pumpMessagesFor (300);
    meter.stopTimer();

    EXPECT_LT (meter.longest, 500u);
    WebHelperProcess::getInstance()->setIdleTimeout (30000);
}

// A musician closes the plug-in's only window and opens it again: the new
// page starts in the web process the last one ran in, which was kept; its
// page was not (it loads anew and is told "connected" again).
TEST_F (WebViewEndToEnd, AnEditorOpenedAgainAfterTheOnlyOneClosedStartsInTheKeptWebProcess)
{
    const auto webProcesses = [] { return descendantProcessesNamed (WebHelperProcess::getInstance()->getProcessId(), "WebKitWebProcess"); };
    KeloProcessor instanceThatStays;   // as in a host: the editor closes, its plug-in stays
    juce::Array<int> before;

    {
        LivePage page;
        ASSERT_TRUE (page.waitFor ("ready-sent"));
        before = webProcesses();
        ASSERT_EQ (before.size(), 1);
    }
    pumpMessagesFor (1000);
    EXPECT_TRUE (isProcessAlive (before[0])) << "the web process ended with its only page";

    LivePage again;
    ASSERT_TRUE (again.waitFor ("ready-sent"));
    ASSERT_TRUE (again.waitFor ("received"));
    EXPECT_TRUE (again.details ("received")[0].contains ("\"connected\""));
    EXPECT_EQ (webProcesses(), before);
}

// A page that went to another origin before its editor closed ran that
// origin's code in its web process (the engine moves a page to another
// process only for another site, not for another port on the same host):
// the next editor's page never starts in it.
TEST_F (WebViewEndToEnd, AnEditorOpenedAgainNeverStartsInAProcessThatRanAnotherOriginsPage)
{
    const auto webProcesses = [] { return descendantProcessesNamed (WebHelperProcess::getInstance()->getProcessId(), "WebKitWebProcess"); };
    KeloProcessor instanceThatStays;
    LoopbackServer other;   // another origin on loopback
    const auto otherOrigin = "http://127.0.0.1:" + other.url ("").fromLastOccurrenceOf (":", false, false);
    other.serve ("/elsewhere.html", htmlResponse ("<!doctype html><script>new Image().src = '/report/ran';</script>"));
    server->serve ("/leaves.html", htmlResponse ("<!doctype html><script>location.href = '" + otherOrigin + "/elsewhere.html';</script>"));
    juce::Array<int> whileElsewhere;

    {
        LivePage page;
        ASSERT_TRUE (page.waitFor ("received"));
        page.editor->getWebView().goToURL (getWebAppOrigin() + "/leaves.html");
        ASSERT_TRUE (pumpMessagesUntil ([&other] { return other.requestsFor ("/report/ran") == 1; }));
        pumpMessagesFor (500);
        whileElsewhere = webProcesses();
    }
    pumpMessagesFor (1000);

    LivePage again;
    ASSERT_TRUE (again.waitFor ("received"));
    const auto now = webProcesses();
    ASSERT_FALSE (now.isEmpty());
    for (const auto pid : now)
        EXPECT_FALSE (whileElsewhere.contains (pid)) << pid << " ran the other origin's page";
}

// Our page framing a page of another origin ran that origin's code in its own
// web process (a frame runs in the process of the page around it): no other
// editor's page starts in it, neither one opened beside it nor one opened
// after it closed.
TEST_F (WebViewEndToEnd, NoEditorStartsInAProcessThatRanAFrameOfAnotherOrigin)
{
    const auto webProcesses = [] { return descendantProcessesNamed (WebHelperProcess::getInstance()->getProcessId(), "WebKitWebProcess"); };
    KeloProcessor instanceThatStays;
    LoopbackServer other;   // another origin on loopback
    const auto otherOrigin = "http://127.0.0.1:" + other.url ("").fromLastOccurrenceOf (":", false, false);
    other.serve ("/framed.html", htmlResponse ("<!doctype html><script>new Image().src = '/report/ran';</script>"));
    server->serve ("/frames.html", htmlResponse ("<!doctype html><iframe src='" + otherOrigin + "/framed.html'></iframe>"));

    for (const auto beside : { true, false })
    {
        SCOPED_TRACE (beside ? "opened beside it" : "opened after it closed");
        juce::Array<int> whileFraming;
        std::unique_ptr<LivePage> next;

        {
            LivePage page;
            ASSERT_TRUE (page.waitFor ("received"));
            const auto ranBefore = other.requestsFor ("/report/ran");
            page.editor->getWebView().goToURL (getWebAppOrigin() + "/frames.html");
            ASSERT_TRUE (pumpMessagesUntil ([&] { return other.requestsFor ("/report/ran") > ranBefore; }));
            pumpMessagesFor (500);
            whileFraming = webProcesses();
            ASSERT_FALSE (whileFraming.isEmpty());

            if (beside)
            {
                next = std::make_unique<LivePage>();
                ASSERT_TRUE (next->waitFor ("received"));
            }
        }

        pumpMessagesFor (1000);
        if (next == nullptr)
        {
            next = std::make_unique<LivePage>();
            ASSERT_TRUE (next->waitFor ("received"));
        }

        const auto now = webProcesses();
        ASSERT_FALSE (now.isEmpty());
        for (const auto pid : now)
            EXPECT_FALSE (whileFraming.contains (pid)) << pid << " ran the other origin's frame";

        next = nullptr;
        pumpMessagesFor (1000);
    }
}

// The kept web process dies (the system ends it, or it crashes) before the
// editor opens again: the editor still opens, in a new one.
TEST_F (WebViewEndToEnd, AnEditorOpensAgainWhenTheKeptWebProcessDied)
{
    KeloProcessor instanceThatStays;

    const auto kept = webProcessesAfterTheOnlyEditorClosed();
    ASSERT_EQ (kept.size(), 1);
    ::kill (kept[0], SIGKILL);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (kept[0]); }, 10000));
    pumpMessagesFor (500);

    LivePage again;
    ASSERT_TRUE (again.waitFor ("received"));
    EXPECT_TRUE (again.details ("received")[0].contains ("\"connected\""));
}

// The musician closes the editor and removes the plug-in, its last instance,
// while the framework stays (here the test program's; in a host, one that
// still holds the closed editor's view): the web process kept for the next
// editor goes at once, not with the helper after its idle time.
TEST_F (WebViewEndToEnd, TheKeptWebProcessGoesWithThePlugInsLastInstance)
{
    auto instance = std::make_unique<KeloProcessor>();
    const auto kept = webProcessesAfterTheOnlyEditorClosed();
    const auto helper = WebHelperProcess::getInstance()->getProcessId();
    ASSERT_EQ (kept.size(), 1) << "kept while an instance stays";

    instance = nullptr;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (kept[0]); }, 5000)) << "kept after the last instance went";
    EXPECT_TRUE (isProcessAlive (helper));
}

// A host that lets its plug-ins go on a thread of its own: the message thread
// hears of it later, and by then the host may have made a new instance (it
// replaces one), whose editor must still start in the kept web process.
TEST_F (WebViewEndToEnd, TheLastInstanceGoingOnAnotherThreadLetsTheKeptWebProcessGoUnlessANewOneCame)
{
    for (const auto newInstanceCame : { false, true })
    {
        SCOPED_TRACE (newInstanceCame ? "a new instance came before the message thread heard" : "no new instance");
        auto instance = std::make_unique<KeloProcessor>();
        const auto kept = webProcessesAfterTheOnlyEditorClosed();
        const auto helper = WebHelperProcess::getInstance()->getProcessId();
        ASSERT_EQ (kept.size(), 1);

        std::thread ([&instance] { instance = nullptr; }).join();
        std::unique_ptr<KeloProcessor> next;
        if (newInstanceCame)
            next = std::make_unique<KeloProcessor>();

        if (! newInstanceCame)
        {
            EXPECT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (kept[0]); }, 5000)) << "kept after the last instance went";
            EXPECT_TRUE (isProcessAlive (helper));
            continue;
        }

        pumpMessagesFor (1000);
        EXPECT_TRUE (isProcessAlive (kept[0])) << "let go while an instance was there to use it";
        LivePage again;
        ASSERT_TRUE (again.waitFor ("received"));
        EXPECT_TRUE (again.details ("received")[0].contains ("\"connected\""));
        EXPECT_EQ (descendantProcessesNamed (helper, "WebKitWebProcess"), kept);
    }
}

// The helper told to let go of what it keeps when it keeps nothing, just
// after an editor's view was asked for (in the same read), and after the
// kept web process died: each editor opens connected, in a live helper.
TEST_F (WebViewEndToEnd, LettingGoOfTheKeptWebProcessAtAnyTimeLeavesEditorsOpening)
{
    const auto helperProcess = [] { return WebHelperProcess::getInstance()->getProcessId(); };
    const auto webProcesses = [&] { return descendantProcessesNamed (helperProcess(), "WebKitWebProcess"); };
    const auto letGo = [] { return WebHelperProcess::getInstance()->send (0, HelperProtocol::releaseKept, {}); };
    KeloProcessor instanceThatStays;

    // Nothing kept: a helper that has had no view yet.
    WebHelperProcess::deleteInstance();
    auto kept = webProcessesAfterTheOnlyEditorClosed();
    ASSERT_EQ (kept.size(), 1);
    ASSERT_TRUE (letGo());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (kept[0]); }, 5000));
    ASSERT_TRUE (letGo());   // again, with nothing kept
    {
        LivePage page;
        ASSERT_TRUE (page.waitFor ("received"));
        EXPECT_TRUE (page.details ("received")[0].contains ("\"connected\""));
    }
    pumpMessagesFor (1000);

    // Right after a new view was asked for: it is in the kept process by then, and stays.
    kept = webProcesses();
    ASSERT_EQ (kept.size(), 1);
    {
        LivePage page;
        ASSERT_TRUE (letGo());
        ASSERT_TRUE (page.waitFor ("received"));
        EXPECT_TRUE (page.details ("received")[0].contains ("\"connected\""));
        pumpMessagesFor (500);
        EXPECT_EQ (webProcesses(), kept);
    }
    pumpMessagesFor (1000);

    // After the kept process died.
    kept = webProcesses();
    ASSERT_EQ (kept.size(), 1);
    ::kill (kept[0], SIGKILL);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! isProcessAlive (kept[0]); }, 10000));
    pumpMessagesFor (300);
    const auto helper = helperProcess();
    ASSERT_TRUE (letGo());
    pumpMessagesFor (300);
    EXPECT_TRUE (isProcessAlive (helper));
    LivePage again;
    ASSERT_TRUE (again.waitFor ("received"));
    EXPECT_TRUE (again.details ("received")[0].contains ("\"connected\""));
    EXPECT_EQ (helperProcess(), helper);
}

// Memory runs short after the musician closed the only editor: the desktop's
// low-memory monitor warns on the system bus, and the web process kept for
// the next editor goes at once; the helper stays, and the next editor opens.
TEST_F (WebViewEndToEnd, TheKeptWebProcessGoesWhenTheSystemWarnsOfLowMemory)
{
    const juce::TemporaryFile busAddress;
    juce::ChildProcess monitor;
    ASSERT_TRUE (monitor.start (juce::StringArray { KELO_LOW_MEMORY_MONITOR, busAddress.getFile().getFullPathName() }, 0));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return busAddress.getFile().existsAsFile(); }, 10000)) << "no bus";
    juce::StringArray written;
    written.addLines (busAddress.getFile().loadFileAsString());
    const auto monitorPid = (pid_t) written[1].getIntValue();
    ASSERT_GT (monitorPid, 0);
    struct Ended
    {
        juce::ChildProcess& process;
        pid_t pid;
        ~Ended() { ::kill (pid, SIGTERM); process.waitForProcessToFinish (5000); }
    } ended { monitor, monitorPid };

    // A helper of this test, on that bus as its system's.
    WebHelperProcess::deleteInstance();
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", written[0].toRawUTF8(), 1);
    struct Unset { ~Unset() { ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS"); WebHelperProcess::deleteInstance(); } } unset;

    KeloProcessor instanceThatStays;   // as in a host: the editor closes, its plug-in stays
    const auto kept = webProcessesAfterTheOnlyEditorClosed();
    ASSERT_EQ (kept.size(), 1);
    const auto helper = WebHelperProcess::getInstance()->getProcessId();

    // The monitor's name may still be on its way to the helper: warned until the process goes.
    const auto warnedAway = pumpMessagesUntil ([&]
    {
        ::kill (monitorPid, SIGUSR1);
        pumpMessagesFor (250);
        return ! isProcessAlive (kept[0]);
    }, 10000);
    EXPECT_TRUE (warnedAway) << "the kept web process outlived the warnings";
    EXPECT_TRUE (isProcessAlive (helper));

    LivePage again;
    ASSERT_TRUE (again.waitFor ("received"));
    EXPECT_TRUE (again.details ("received")[0].contains ("\"connected\""));
}

namespace
{
    /** While it lives, this process's standard error goes to a file, and the
        helpers started meanwhile keep writing there; developers says whether
        they run in the page developers' flavour.
    */
    struct CapturedStandardError
    {
        CapturedStandardError (const juce::File& file, bool developers)
        {
            const auto into = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::fflush (stderr);
            ::dup2 (into, STDERR_FILENO);
            ::close (into);
            if (developers)
                ::setenv ("KELO_DEVELOPER_TOOLS", "1", 1);
        }

        ~CapturedStandardError()
        {
            ::fflush (stderr);
            ::dup2 (kept, STDERR_FILENO);
            ::close (kept);
            ::unsetenv ("KELO_DEVELOPER_TOOLS");
        }

        int kept = ::dup (STDERR_FILENO);
    };
}

// A page developer reads the page's console on standard error, each line
// marked as the page's; a musician's terminal gets none of it.
TEST_F (WebViewEndToEnd, ThePagesConsoleGoesToStandardErrorInTheDevelopersFlavour)
{
    server->serve ("/console.html", htmlResponse (R"(<!doctype html><meta charset="utf-8"><script>
console.log("plain log", 42, { a: 1 });
console.info("an info");
console.warn("a warning");
console.error("an error\nwith a second line \x1b[31m");
console.debug("a debug");
setTimeout(function () { throw new Error("thrown on purpose"); }, 0);
Promise.reject(new Error("rejected on purpose"));
setTimeout(function () {
  var text = JSON.stringify({ type: "page-log", payload: { what: "console-done" } });
  window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "sendToPlugin", params: [text], resultId: 0 });
}, 500);
</script>)"));

    const auto origin = getWebAppOrigin();
    const juce::String wanted[] = {
        "Kelo page: log: plain log 42 {\"a\":1} (" + origin + "/console.html:2:",
        "Kelo page: info: an info (" + origin + "/console.html:3:",
        "Kelo page: warn: a warning (" + origin + "/console.html:4:",
        "Kelo page: error: an error\\nwith a second line \\x1b[31m (" + origin + "/console.html:5:",
        "Kelo page: debug: a debug (" + origin + "/console.html:6:",
        "Kelo page: uncaught error: Error: thrown on purpose (" + origin + "/console.html:7:",
        "Kelo page: unhandled rejection: Error: rejected on purpose (" + origin + "/console.html:8:",
    };

    for (const auto developers : { false, true })
    {
        const auto captured = juce::File::createTempFile (".stderr");
        {
            WebHelperProcess::deleteInstance();
            CapturedStandardError redirected (captured, developers);
            LivePage page;
            page.editor->getWebView().goToURL (origin + "/console.html");
            EXPECT_TRUE (page.waitFor ("console-done"));
            pumpMessagesFor (300);
            page.editor = nullptr;
            WebHelperProcess::deleteInstance();   // the next helper gets the usual environment
        }

        juce::StringArray lines;
        lines.addLines (captured.loadFileAsString());
        captured.deleteFile();
        juce::StringArray pageLines;
        for (const auto& line : lines)
            if (line.startsWith ("Kelo page:"))
                pageLines.add (line);

        if (! developers)
        {
            EXPECT_TRUE (pageLines.isEmpty()) << pageLines.joinIntoString ("\n");
            continue;
        }

        for (const auto& line : wanted)
            EXPECT_TRUE (std::any_of (pageLines.begin(), pageLines.end(), [&line] (const juce::String& l) { return l.startsWith (line); }))
                << line << "\nnot in:\n" << pageLines.joinIntoString ("\n");
    }
}

namespace
{
    /** A view of the helper's own, opened straight through WebHelperProcess,
        with every frame the helper sends it.
    */
    struct HelperView
    {
        HelperView()
        {
            id = WebHelperProcess::getInstance()->openView ({}, [this] (const HelperProtocol::Frame& frame) { frames.push_back (frame); });
        }

        ~HelperView()  { close(); }

        void close()
        {
            if (id != 0)
                WebHelperProcess::getInstance()->closeView (std::exchange (id, 0u));
        }

        void send (char command, const juce::String& payload)  { WebHelperProcess::getInstance()->send (id, command, payload); }

        bool got (char command, const juce::String& payload) const
        {
            return std::any_of (frames.begin(), frames.end(), [&] (const auto& f) { return f.command == command && payload == juce::String (f.payload); });
        }

        bool waitFor (char command, const juce::String& payload, int timeoutMs = 20000)
        {
            return pumpMessagesUntil ([&] { return got (command, payload); }, timeoutMs);
        }

        unsigned long plug()
        {
            pumpMessagesUntil ([this] { return plugFrame() != nullptr; }, 20000);
            return plugFrame() != nullptr ? std::stoul (plugFrame()->payload) : 0ul;
        }

        const HelperProtocol::Frame* plugFrame() const
        {
            for (const auto& f : frames)
                if (f.command == HelperProtocol::plugReady)
                    return &f;
            return nullptr;
        }

        uint32_t id = 0;
        std::vector<HelperProtocol::Frame> frames;
    };

    juce::String confirmFrame (int number, const juce::String& script)  { return juce::String (number) + "\n" + script; }
}

// A host may destroy its window before it closes the editor in it, and the
// helper's plug and web view go with it. What the plug-in still sends for
// that view until it hears the editor closed reaches none of those widgets:
// with GLib's criticals fatal, a helper that touches one dies at once. A
// script to confirm is declined and a drag given up, as the plug-in expects;
// the view's own timers (another try of an unreachable page) stop.
TEST_F (WebViewEndToEnd, FramesForAViewWhoseWindowWentFirstLeaveTheHelperRunning)
{
    WebHelperProcess::deleteInstance();
    const auto captured = juce::File::createTempFile (".stderr");
    CapturedStandardError redirected (captured, false);
    ::setenv ("G_DEBUG", "fatal-criticals", 1);
    struct Unset { ~Unset() { ::unsetenv ("G_DEBUG"); } } unset;
    const auto helperLog = [&captured] { ::fflush (stderr); return "the helper's log:\n" + captured.loadFileAsString(); };

    HelperView gone, other;
    ASSERT_NE (gone.id, 0u);
    ASSERT_NE (other.id, 0u);
    const auto helper = WebHelperProcess::getInstance()->getProcessId();
    EmbedderWindow goneWindow (gone.plug()), otherWindow (other.plug());

    // The view that goes shows our page for an address that cannot be
    // reached, and would try it again 3 s later.
    const auto unreachable = LoopbackServer().url ("/gone");
    gone.send (HelperProtocol::navigate, unreachable);
    ASSERT_TRUE (gone.waitFor (HelperProtocol::loadFinished, unreachable)) << helperLog();
    other.send (HelperProtocol::navigate, "about:blank");
    ASSERT_TRUE (other.waitFor (HelperProtocol::loadFinished, "about:blank")) << helperLog();

    // A script is confirmed while the view is there; once the helper has
    // seen the window go, the next is declined.
    int number = 1;
    gone.send (HelperProtocol::evaluateAndConfirm, confirmFrame (number, "true"));
    ASSERT_TRUE (gone.waitFor (HelperProtocol::scriptRan, juce::String (number))) << helperLog();

    goneWindow.destroy();
    const auto helperRuns = [helper] { return childProcessesNamed (::getpid(), "KeloWebHelper").contains (helper); };

    for (;;)
    {
        gone.send (HelperProtocol::evaluateAndConfirm, confirmFrame (++number, "true"));
        pumpMessagesUntil ([&] { return gone.got (HelperProtocol::scriptRan, juce::String (number))
                                        || gone.got (HelperProtocol::scriptDeclined, juce::String (number)) || ! helperRuns(); }, 5000);
        ASSERT_TRUE (helperRuns()) << "the helper died when its view's window went\n" << helperLog();
        if (gone.got (HelperProtocol::scriptDeclined, juce::String (number)))
            break;
        ASSERT_TRUE (gone.got (HelperProtocol::scriptRan, juce::String (number))) << helperLog();
        ASSERT_LT (number, 200) << "the helper never saw the window go";
        pumpMessagesFor (50);
    }

    const auto last = ++number;
    gone.send (HelperProtocol::evaluate, "document.title = 'touched'");
    gone.send (HelperProtocol::evaluateAndConfirm, confirmFrame (last, "true"));
    gone.send (HelperProtocol::navigate, "about:blank#again");
    gone.send (HelperProtocol::startDrag, juce::URL (juce::File ("/tmp/kelo-gone.wav")).toString (false));
    gone.send (HelperProtocol::setZoom, "1.5");

    EXPECT_TRUE (gone.waitFor (HelperProtocol::scriptDeclined, juce::String (last), 10000)) << helperLog();
    EXPECT_TRUE (gone.waitFor (HelperProtocol::dragEnded, "given-up", 10000)) << helperLog();
    pumpMessagesFor (3500);   // the unreachable page's try comes due
    gone.close();

    // The helper runs on, and its other view works.
    other.send (HelperProtocol::evaluateAndConfirm, confirmFrame (1, "true"));
    EXPECT_TRUE (other.waitFor (HelperProtocol::scriptRan, "1")) << helperLog();
    EXPECT_TRUE (helperRuns()) << helperLog();
    EXPECT_EQ (WebHelperProcess::getInstance()->getProcessId(), helper);
    EXPECT_FALSE (captured.loadFileAsString().contains ("CRITICAL")) << helperLog();

    other.close();
    WebHelperProcess::deleteInstance();   // the next test's helper gets the usual environment
    captured.deleteFile();
}
