/*
 * Drives the editor's "save-audio" message from end to end: a test serves a body on loopback,
 * sends the request through the page harness, then checks both the JSON answer and the file in the
 * library folder. Most tests go through one helper that sends a request, waits for its answer and
 * parses it. Requests that get no answer are sent directly and given a fixed time instead. The
 * last test calls the extension rule on its own, without server or editor.
 */
#include <gtest/gtest.h>
#include "jobs/SaveJob.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryHome.h"

namespace
{
    // Members are built top down and destroyed bottom up, so the temporary home is there before
    // the editor harness exists and goes only after it.
    struct SaveFixture  : public ::testing::Test
    {
        TemporaryHome home;
        LoopbackServer server;
        EditorHarness page;

        // extraMembers is pasted as raw JSON right after the url's closing quote, so it must start
        // with a comma and bring its own escaping. The id is "s1" in each request, which is also
        // the file name when no filename is given. On a timeout the result is a void var, whose
        // members read as empty strings, so the caller's checks fail without a crash.
        juce::var save (const juce::String& url, const juce::String& extraMembers = {})
        {
            // The count before sending is also the index of the answer: with 2 messages so far,
            // wait for 3 and read [2].
            const auto before = page.scripts.size();
            page.send (R"({"type":"save-audio","payload":{"id":"s1","url":")" + url + "\"" + extraMembers + "}}");
            if (! page.waitForMessages (before + 1))
                return {};
            return juce::JSON::parse (page.sentMessages()[before]);
        }

        juce::File savedFile (const juce::var& answer)  { return juce::File (answer["payload"]["path"].toString()); }
    };
}

TEST_F (SaveFixture, RefusesSilentlyWithoutIdOrAcceptedAddress)
{
    server.serve ("/a.wav", encodeWav (rampSignal (1, 100), 44100.0));
    const auto good = server.url ("/a.wav");
    const juce::String port (good.fromFirstOccurrenceOf ("localhost:", false, false).upToFirstOccurrenceOf ("/", false, false));

    page.send (R"({"type":"save-audio","payload":{"url":")" + good + R"("}})");
    page.send (R"({"type":"save-audio","payload":{"id":"","url":")" + good + R"("}})");

    // Near misses of the accepted form: an IP instead of the name, an upper-case scheme, another
    // scheme, the port turned into part of the host name, a longer host name, and "localhost" as
    // mere user info before the real host.
    for (const auto& refused : juce::StringArray { "http://127.0.0.1:" + port + "/a.wav", "HTTPS://a.example/a.wav", "ftp://localhost/a.wav",
                                 "http://localhost." + port + "/a.wav", "http://localhostx/a.wav", "http://localhost@127.0.0.1:" + port + "/a.wav" })
        page.send (R"({"type":"save-audio","payload":{"id":"r","url":")" + refused + R"("}})");

    // Silence has no event to wait for, so a late answer or request gets half a second to show up.
    pumpMessagesFor (500);
    EXPECT_TRUE (page.scripts.isEmpty());
    EXPECT_EQ (server.requestsFor ("/a.wav"), 0);
    EXPECT_FALSE (home.library().exists());
}

TEST_F (SaveFixture, StoresDecodableAudioAs24BitWavWithTags)
{
    const auto signal = rampSignal (2, 44100);
    server.serve ("/in.wav", encodeWav (signal, 44100.0, 16));

    const auto answer = save (server.url ("/in.wav"), R"(,"filename":"kick","title":"Night","date":"2026-12-14")");
    EXPECT_EQ (answer["type"].toString(), "audio-saved");
    EXPECT_EQ (answer["payload"]["id"].toString(), "s1");
    EXPECT_EQ (savedFile (answer), home.library().getChildFile ("kick.wav"));

    const auto file = readAudioFile (savedFile (answer));
    // The expected samples come from the 16-bit encoding, not from the signal, because encoding
    // already rounded them. A 16-bit value fits into 24 bits without loss, so the comparison can
    // be exact.
    const auto source = decodeAudio (encodeWav (signal, 44100.0, 16));
    EXPECT_EQ (file.bitsPerSample, 24);
    EXPECT_EQ (file.sampleRate, 44100.0);
    ASSERT_EQ (file.samples.getNumChannels(), 2);
    ASSERT_EQ (file.samples.getNumSamples(), 44100);
    for (int i = 0; i < 44100; i += 101)
        ASSERT_EQ (file.samples.getSample (0, i), source.samples.getSample (0, i)) << i;

    EXPECT_EQ (file.metadata.getValue ("INAM", ""), "Night");
    EXPECT_EQ (file.metadata.getValue ("ICRD", ""), "2026-12-14");
    EXPECT_EQ (file.metadata.getValue ("ISFT", ""), "Kelo");
}

TEST_F (SaveFixture, DecodesMp3IntoWav)
{
    server.serve ("/tone.mp3", loadMp3Fixture());
    const auto answer = save (server.url ("/tone.mp3"));
    EXPECT_EQ (savedFile (answer), home.library().getChildFile ("s1.wav"));
    EXPECT_EQ (readAudioFile (savedFile (answer)).formatName, "WAV file");
}

TEST_F (SaveFixture, StoresUndecodableBodiesAsDownloaded)
{
    const juce::MemoryBlock body ("not audio at all", 16);
    server.serve ("/X.WAV", body);
    server.serve ("/clip", body);

    // Both saves use the id "s1" but don't collide, since the address gives them different
    // extensions.
    const auto wav = save (server.url ("/X.WAV"));
    EXPECT_EQ (savedFile (wav), home.library().getChildFile ("s1.wav"));

    const auto mp3 = save (server.url ("/clip"));
    EXPECT_EQ (savedFile (mp3), home.library().getChildFile ("s1.mp3"));

    juce::MemoryBlock stored;
    savedFile (mp3).loadFileAsData (stored);
    EXPECT_EQ (stored, body);
}

TEST_F (SaveFixture, NamesFilesLegallyAndNeverOverwrites)
{
    server.serve ("/a.wav", encodeWav (rampSignal (1, 100), 44100.0));

    // Characters not allowed in a file name are dropped, not replaced: "a/b:c?" becomes "abc".
    EXPECT_EQ (savedFile (save (server.url ("/a.wav"), R"(,"filename":"a/b:c?")")).getFileName(), "abc.wav");
    EXPECT_EQ (savedFile (save (server.url ("/a.wav"), R"(,"filename":"loop")")).getFileName(), "loop.wav");
    EXPECT_EQ (savedFile (save (server.url ("/a.wav"), R"(,"filename":"loop")")).getFileName(), "loop(2).wav");
    // An extension in the requested name is kept as part of it, and ".wav" follows because the
    // content is WAV.
    EXPECT_EQ (savedFile (save (server.url ("/a.wav"), R"(,"filename":"song.mp3")")).getFileName(), "song.mp3.wav");
    EXPECT_EQ (savedFile (save (server.url ("/a.wav"))).getFileName(), "s1.wav");
}

// Each failure says why, after the usual members: the server's status, an
// address nobody answers at, one the connection rule refuses after a
// redirect, a body cut off. Kelo asks once: a 503 is the answer.
TEST_F (SaveFixture, FailsForUnreachableAndErrorAnswersSayingWhy)
{
    const auto port = server.url ("").fromLastOccurrenceOf (":", false, false);
    const auto audio = encodeWav (rampSignal (1, 100), 44100.0);

    for (const auto status : { 500, 503 })
    {
        LoopbackServer::Response error;
        error.status = status;
        // The body is valid audio, so only the status can make these saves fail.
        error.body = audio;
        server.serve ("/error" + juce::String (status) + ".wav", error);
    }

    LoopbackServer::Response redirect;
    redirect.status = 302;
    redirect.location = "https://127.0.0.1:" + port + "/a.wav";   // accepted, but loopback is not for an https address
    server.serve ("/to-loopback.wav", redirect);
    redirect.location = "http://127.0.0.1:" + port + "/a.wav";    // not accepted at all
    server.serve ("/to-ip.wav", redirect);

    LoopbackServer::Response cut;
    cut.body = encodeWav (rampSignal (2, 44100), 44100.0);
    // The full body has 88200 samples, far more than 5000 bytes, so the connection closes in the
    // middle of it.
    cut.closeAfterBytes = 5000;
    server.serve ("/cut.wav", cut);

    // A status of 0 means the answer must have no "status" member at all.
    const struct { juce::String url; const char* reason; int status; } cases[] = {
        { "http://localhost:1/none.wav",    "unreachable",     0 },
        { server.url ("/error500.wav"),     "http-status",     500 },
        { server.url ("/error503.wav"),     "http-status",     503 },
        { server.url ("/absent.wav"),       "http-status",     404 },
        { server.url ("/to-loopback.wav"),  "address-refused", 0 },
        { server.url ("/to-ip.wav"),        "address-refused", 0 },
        { server.url ("/cut.wav"),          "interrupted",     0 },
    };

    // Each case adds one answer, in table order, so the 503 case, third in the table, is message
    // [2] below.
    for (const auto& c : cases)
    {
        const auto answer = save (c.url);
        EXPECT_EQ (answer["type"].toString(), "audio-save-failed") << c.url;
        EXPECT_EQ (answer["payload"]["path"].toString(), "") << c.url;
        EXPECT_EQ (answer["payload"]["reason"].toString(), c.reason) << c.url;
        EXPECT_EQ (answer["payload"].hasProperty ("status"), c.status != 0) << c.url;
        EXPECT_EQ ((int) answer["payload"]["status"], c.status) << c.url;
    }

    // The members in their order, the status a number.
    EXPECT_EQ (page.sentMessages()[2], R"({"type": "audio-save-failed", "payload": {"id": "s1", "path": "", "reason": "http-status", "status": 503}})");
    EXPECT_EQ (server.requestsFor ("/error503.wav"), 1);
    EXPECT_EQ (server.requestsFor ("/a.wav"), 0);

    // Unlike a refused request, a failed one does create the library folder, but leaves no partial
    // file in it.
    EXPECT_TRUE (home.library().isDirectory());
    EXPECT_EQ (home.library().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (SaveFixture, AClosedEditorGetsNoAnswerButTheFileIsWritten)
{
    LoopbackServer::Response slow;
    slow.body = encodeWav (rampSignal (2, 1000), 44100.0);
    // The delay keeps the body back until the editor has been deleted.
    slow.delayMs = 500;
    server.serve ("/slow.wav", slow);

    page.send (R"({"type":"save-audio","payload":{"id":"late","url":")" + server.url ("/slow.wav") + R"("}})");
    page.editor = nullptr;

    const auto file = home.library().getChildFile ("late.wav");
    // Polls until all 1000 samples can be read, as the file may be absent or incomplete at first.
    ASSERT_TRUE (pumpMessagesUntil ([&file] { return readAudioFile (file).samples.getNumSamples() == 1000; }));
    pumpMessagesFor (300);
    EXPECT_TRUE (page.scripts.isEmpty());
}

TEST (SaveRequest, ChoosesTheStoredExtensionByTheAddress)
{
    // The query is ignored and case does not matter; an address without an extension falls back to
    // ".mp3".
    EXPECT_EQ (extensionForUndecodedBody ("https://a/b.WAV?x"), ".wav");
    EXPECT_EQ (extensionForUndecodedBody ("https://a/b.wave"), ".wav");
    EXPECT_EQ (extensionForUndecodedBody ("https://a/b.mp3"), ".mp3");
    EXPECT_EQ (extensionForUndecodedBody ("https://a/b"), ".mp3");
}
