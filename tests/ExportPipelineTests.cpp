/*
 * Drives exports from the page's request to the written file and reads that file back. A fixture
 * serves encoded signals, error answers and redirects from a loopback server and gives each test a
 * temporary home. Requests go in as JSON, answers come back as scripts, and the path in an answer
 * is opened to check its rate, depth, length and samples. Several tests make the same result by a
 * second route, such as sox or a whole-buffer mix, and compare the two. What a test serves itself
 * must be registered before the request that fetches it.
 */
#include <gtest/gtest.h>
#include "formats/AudioReaders.h"
#include "export/ExportJob.h"
#include "support/WholeBufferRender.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryHome.h"

#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    /** The page's side of an export: sends the request, waits for its answer. */
    struct ExportPage  : public EditorHarness
    {
        // Finds the answer by its position: with three scripts already there it waits for a fourth
        // and parses index 3. That holds while one request is under way at a time, so tests with
        // overlapping requests use send themselves. After a timeout the returned value is void,
        // its type reads as empty text, and the caller's comparison fails.
        juce::var exportAudio (const juce::String& payloadJson)
        {
            const auto before = scripts.size();
            send (R"({"type":"export-audio","payload":)" + payloadJson + "}");
            if (! waitForMessages (before + 1))
                return {};
            return juce::JSON::parse (sentMessages()[before]);
        }
    };

    // Puts quotes around the text and escapes nothing, so it suits addresses and paths without
    // quotes or backslashes.
    juce::String quoted (const juce::String& text)  { return "\"" + text + "\""; }

    /** Runs a program to its end (killed after 60 s); true when it ended well. */
    bool runProgram (const juce::StringArray& command, juce::String* printed = nullptr)
    {
        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return false;

        // The output is read to its end before waiting for the program. A program that fills its
        // pipe with nobody reading would stop there and never finish.
        const auto output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (60000))
        {
            process.kill();
            return false;
        }

        if (printed != nullptr)
            *printed = output;

        return process.getExitCode() == 0;
    }

    /** Tones across the band, from 100 Hz to 18 kHz, over low noise: what a
        resampler must keep, near the top of the band included. */
    juce::AudioBuffer<float> bandSignal (int channels, int length, double sampleRate)
    {
        juce::AudioBuffer<float> signal (channels, length);
        // The seed is fixed, so each run compares the same signal.
        juce::Random random (38);
        const double tones[] = { 100.0, 1000.0, 5000.0, 12000.0, 18000.0 };

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
            {
                // The noise stays within 0.01 and the five tones add at most 0.5, so the peak is
                // below 0.51 and encoding cannot clip it.
                auto value = 0.02 * (random.nextDouble() - 0.5);
                // The channel's number is added to the phase, so the channels differ and swapped
                // ones would show in a comparison.
                for (const auto tone : tones)
                    value += 0.1 * std::sin (juce::MathConstants<double>::twoPi * tone * (double) i / sampleRate + (double) c);
                signal.setSample (c, i, (float) value);
            }

        return signal;
    }

    /** The level of a - b over frames first to last, as RMS in dB below full scale. */
    double differenceLevel (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int first, int last)
    {
        double sum = 0.0;

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = first; i < last; ++i)
                sum += juce::square ((double) a.getSample (c, i) - (double) b.getSample (c, i));

        // The mean is taken over frames and channels together: a steady difference of 0.001 gives
        // 1.0e-6 and so -60 dB. Equal buffers would give the logarithm of 0; the lower bound turns
        // that into -300 dB. The range must hold at least one frame, and b must have at least the
        // channels and frames read from a.
        return 10.0 * std::log10 (juce::jmax (1.0e-30, sum / (double) ((last - first) * a.getNumChannels())));
    }

    // Members are built in the order they stand and destroyed in reverse, so the page with its
    // editor goes before the server and the home it works with.
    struct ExportFixture  : public ::testing::Test
    {
        TemporaryHome home;
        LoopbackServer server;
        ExportPage page;

        const juce::AudioBuffer<float> stereo44 = rampSignal (2, 44100);

        void SetUp() override
        {
            // The WAV sources last one second each and the FLAC and Ogg ones half a second, which
            // is where the frame counts expected by the tests come from: 44100 for mono24.wav, for
            // example.
            server.serve ("/stereo16.wav", encodeWav (stereo44, 44100.0, 16));
            server.serve ("/stereo24-48k.wav", encodeWav (rampSignal (2, 48000), 48000.0, 24));
            server.serve ("/mono24.wav", encodeWav (rampSignal (1, 44100), 44100.0, 24));
            server.serve ("/tone.flac", encodeFlac (rampSignal (2, 22050), 44100.0));
            server.serve ("/tone.ogg", encodeOgg (rampSignal (2, 22050), 44100.0));
            server.serve ("/tone.mp3", loadMp3Fixture());
            // 22 is the length of the text without its closing zero.
            server.serve ("/page.html", juce::MemoryBlock ("<html>not audio</html>", 22));
            server.serve ("/empty", juce::MemoryBlock());

            // The body would decode, so it has to be the status that makes this answer fail.
            LoopbackServer::Response missing;
            missing.status = 404;
            missing.body = encodeWav (stereo44, 44100.0, 16);   // audio, but an error answer
            server.serve ("/missing.wav", missing);

            // Builds the chain hop1, hop2, hop3, stereo16.wav: a request for the first passes
            // three redirects before it reaches audio.
            for (int hop = 1; hop <= 3; ++hop)
            {
                LoopbackServer::Response redirect;
                redirect.status = 302;
                redirect.location = hop < 3 ? server.url ("/hop" + juce::String (hop + 1)) : server.url ("/stereo16.wav");
                server.serve ("/hop" + juce::String (hop), redirect);
            }
        }

        juce::String url (const juce::String& path) const  { return server.url (path); }
    };
}

TEST_F (ExportFixture, ExportsAWholeSourceUneditedAs24BitWavNamedByTheId)
{
    const auto answer = page.exportAudio (R"({"id":"first","url":)" + quoted (url ("/stereo16.wav")) + "}");

    EXPECT_EQ (answer["type"].toString(), "audio-exported");
    EXPECT_EQ (answer["payload"]["id"].toString(), "first");
    // The request named no take, and the answer still has to read as an empty one.
    EXPECT_EQ (answer["payload"]["take"].toString(), "");
    const juce::File written (answer["payload"]["path"].toString());
    // With neither a take nor a filename in the request, the id names the file.
    EXPECT_EQ (written, home.library().getChildFile ("first.wav"));

    const auto file = readAudioFile (written);
    ASSERT_TRUE (file.ok);
    EXPECT_EQ (file.bitsPerSample, 24);
    EXPECT_EQ (file.sampleRate, 44100.0);
    ASSERT_EQ (file.samples.getNumChannels(), 2);
    ASSERT_EQ (file.samples.getNumSamples(), 44100);

    // 16-bit source samples survive 24 bits exactly.
    const auto source = decodeAudio (encodeWav (stereo44, 44100.0, 16));
    // Steps of 97 frames spread 455 checks over the whole second. The comparison is exact, against
    // the 16-bit source decoded the same way.
    for (int i = 0; i < 44100; i += 97)
        ASSERT_EQ (file.samples.getSample (1, i), source.samples.getSample (1, i)) << i;

    // The request carried no tags, so this one is the exporter's own.
    EXPECT_TRUE (riffInfoKeys (written).contains ("ISFT"));
}

TEST_F (ExportFixture, ReadsEveryFormatAndFollowsRedirects)
{
    // The last path leads through the three redirects. The id is the same each time, so the path
    // is taken from the answer and not worked out from the id.
    for (const auto* path : { "/stereo16.wav", "/stereo24-48k.wav", "/mono24.wav", "/tone.flac", "/tone.ogg", "/tone.mp3", "/hop1" })
    {
        const auto answer = page.exportAudio (R"({"id":"f","url":)" + quoted (url (path)) + "}");
        EXPECT_EQ (answer["type"].toString(), "audio-exported") << path;
        EXPECT_TRUE (readAudioFile (juce::File (answer["payload"]["path"].toString())).ok) << path;
    }
}

TEST_F (ExportFixture, FailsWithoutAFileForBodiesThatAreNoAudio)
{
    // The last path was never registered with the server. These requests name a take, which the
    // failure has to repeat so that the page can tell which take it concerns.
    for (const auto* path : { "/page.html", "/empty", "/missing.wav", "/nothing-here" })
    {
        const auto answer = page.exportAudio (R"({"id":"bad","take":"ab12","url":)" + quoted (url (path)) + "}");
        EXPECT_EQ (answer["type"].toString(), "audio-export-failed") << path;
        EXPECT_EQ (answer["payload"]["take"].toString(), "ab12") << path;
        EXPECT_EQ (answer["payload"]["path"].toString(), "") << path;
    }

    // The same failure without a take, since library exports go to another folder than takes do.
    for (const auto* path : { "/page.html", "/missing.wav" })
        EXPECT_EQ (page.exportAudio (R"({"id":"bad","url":)" + quoted (url (path)) + "}")["type"].toString(), "audio-export-failed") << path;

    // A failed export creates nothing, not even the library folder.
    EXPECT_FALSE (home.library().exists());
}

// Every failure says why, after the usual members, and a server's error
// answer its status too.
TEST_F (ExportFixture, AFailureSaysWhy)
{
    // The server's port, as the text after the last colon of its address.
    const auto port = url ("").fromLastOccurrenceOf (":", false, false);
    LoopbackServer::Response unavailable;
    unavailable.status = 503;
    server.serve ("/unavailable.wav", unavailable);
    LoopbackServer::Response redirect;
    redirect.status = 302;
    // Points at the same server by its numeric address. The redirect is followed far enough to be
    // judged and then refused, so stereo16.wav must not be asked for.
    redirect.location = "https://127.0.0.1:" + port + "/stereo16.wav";
    server.serve ("/to-loopback.wav", redirect);

    const auto outside = writeBytesFile (home.getFolder().getChildFile ("x.wav"), encodeWav (rampSignal (1, 10), 44100.0));
    juce::String tooManySources;
    // 33 sources are more than a mix may have. The address in them is a good one, so only their
    // number can be the reason for the failure.
    for (int i = 0; i < 33; ++i)
        tooManySources << (i > 0 ? "," : "") << R"({"url":)" << quoted (url ("/stereo16.wav")) << "}";

    // The status is 0 wherever no error answer came from a server. A numeric loopback address is
    // refused before anything is tried, while the name localhost is allowed and fails only because
    // nothing answers at port 1. A path outside the library or a relative one has a reason of its
    // own when there is no address to use instead.
    const struct { juce::String members; const char* reason; int status; } cases[] = {
        { R"("url":)" + quoted (url ("/page.html")),              "not-audio",         0 },
        { R"("url":)" + quoted (url ("/empty")),                  "not-audio",         0 },
        { R"("url":)" + quoted (url ("/missing.wav")),            "http-status",       404 },
        { R"("url":)" + quoted (url ("/unavailable.wav")),        "http-status",       503 },
        { R"("url":)" + quoted (url ("/to-loopback.wav")),        "address-refused",   0 },
        { R"("url":"http://127.0.0.1:1/a.wav")",                  "address-refused",   0 },
        { R"("url":"http://localhost:1/a.wav")",                  "unreachable",       0 },
        { R"("path":)" + quoted (outside.getFullPathName()),      "outside-library",   0 },
        { R"("path":"relative/x.wav")",                           "outside-library",   0 },
        { R"("title":"nothing to export")",                       "no-source",         0 },
        { R"("mix":[)" + tooManySources + "]",                    "too-many-sources",  0 },
        { R"("mix":[{"url":)" + quoted (url ("/page.html")) + "}]", "not-audio",       0 },
    };

    for (const auto& c : cases)
    {
        // The same take and id go with each case, so the members under test are all that changes
        // between requests.
        const auto answer = page.exportAudio (R"({"id":"f","take":"ab12",)" + c.members + "}");
        EXPECT_EQ (answer["type"].toString(), "audio-export-failed") << c.members;
        EXPECT_EQ (answer["payload"]["take"].toString(), "ab12") << c.members;
        EXPECT_EQ (answer["payload"]["path"].toString(), "") << c.members;
        EXPECT_EQ (answer["payload"]["reason"].toString(), c.reason) << c.members;
        EXPECT_EQ ((int) answer["payload"]["status"], c.status) << c.members;
    }

    // Both the refused redirect and the oversized mix name this path. No request for it means that
    // they were turned down before any fetch.
    EXPECT_EQ (server.requestsFor ("/stereo16.wav"), 0);
    // Each request named a take, yet the folder for takes was not made for a failure.
    EXPECT_FALSE (home.library().getChildFile (".takes").exists());
}

TEST_F (ExportFixture, RefusesRequestsWithoutIdSilently)
{
    // The first request has no id and the second an empty one. An answer could not be matched to
    // its request in either case, so none is sent.
    page.send (R"({"type":"export-audio","payload":{"url":")" + url ("/stereo16.wav") + R"("}})");
    page.send (R"({"type":"export-audio","payload":{"id":"","url":")" + url ("/stereo16.wav") + R"("}})");
    // An answer that must not come gives nothing to wait for, so the test waits a fixed time and
    // then looks.
    pumpMessagesFor (300);
    EXPECT_TRUE (page.scripts.isEmpty());
    EXPECT_EQ (server.requestsFor ("/stereo16.wav"), 0);
}

TEST_F (ExportFixture, WritesTakesThatReplaceTheirOwnFormatOnly)
{
    // With a take in the request the answer's type is take-ready and the take names the file, in
    // .takes; the id only marks the answer.
    const auto wavTake = page.exportAudio (R"({"id":"1","take":"ab12","url":)" + quoted (url ("/stereo16.wav")) + "}");
    EXPECT_EQ (wavTake["type"].toString(), "take-ready");
    EXPECT_EQ (wavTake["payload"]["take"].toString(), "ab12");
    EXPECT_EQ (juce::File (wavTake["payload"]["path"].toString()), home.library().getChildFile (".takes/ab12.wav"));

    // The same take in another format lands beside the WAV instead of replacing it.
    const auto flacTake = page.exportAudio (R"({"id":"2","take":"ab12","format":"flac","bitDepth":16,"title":"T","url":)"
                                            + quoted (url ("/stereo16.wav")) + "}");
    const juce::File flacFile (flacTake["payload"]["path"].toString());
    EXPECT_EQ (flacFile, home.library().getChildFile (".takes/ab12.flac"));
    const auto flac = readAudioFile (flacFile);
    EXPECT_EQ (flac.formatName, "FLAC file");
    EXPECT_EQ (flac.bitsPerSample, 16);

    // A shorter rendering replaces the whole take: nothing of the old one is left.
    const auto shorter = page.exportAudio (R"({"id":"3","take":"ab12","edits":{"start":0,"end":0.1},"url":)" + quoted (url ("/stereo16.wav")) + "}");
    const auto replaced = readAudioFile (juce::File (shorter["payload"]["path"].toString()));
    // 0.1 seconds at 44.1 kHz are 4410 frames, where the first rendering had 44100. A longer
    // result would mean that old data was left behind the new.
    EXPECT_EQ (replaced.samples.getNumSamples(), 4410);
    EXPECT_TRUE (home.library().getChildFile (".takes/ab12.flac").existsAsFile());

    juce::StringArray leftovers;
    for (const auto& entry : juce::RangedDirectoryIterator (home.library().getChildFile (".takes"), false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        leftovers.add (entry.getFile().getFileName());
    // The order in which a folder lists its files is not fixed, so the names are sorted before
    // they are compared.
    leftovers.sort (false);
    EXPECT_EQ (leftovers, juce::StringArray ({ "ab12.flac", "ab12.wav" }));
}

TEST_F (ExportFixture, OfTwoTakesOfOneIdentifierTheOneRequestedLastStays)
{
    LoopbackServer::Response slow;
    slow.body = encodeWav (rampSignal (2, 4410), 44100.0, 24);
    // The body holds 4410 frames of two channels at 3 bytes, 26460 bytes, and takes over a second
    // at this speed. The second request can finish while the first is still being fetched.
    slow.bytesPerSecond = 20000;
    server.serve ("/slow.wav", slow);

    const auto before = page.scripts.size();
    page.send (R"({"type":"export-audio","payload":{"id":"first","take":"same","url":)" + quoted (url ("/slow.wav")) + "}}");
    page.send (R"({"type":"export-audio","payload":{"id":"last","take":"same","url":)" + quoted (url ("/mono24.wav")) + "}}");
    ASSERT_TRUE (page.waitForMessages (before + 2));

    // Kept by id, because which of the two answers comes first is not part of what is tested.
    std::map<juce::String, juce::String> typeOf, reasonOf;
    for (int i = before; i < before + 2; ++i)
    {
        const auto answer = juce::JSON::parse (page.sentMessages()[i]);
        typeOf[answer["payload"]["id"].toString()] = answer["type"].toString();
        reasonOf[answer["payload"]["id"].toString()] = answer["payload"]["reason"].toString();
    }

    EXPECT_EQ (typeOf["last"], "take-ready");
    EXPECT_EQ (typeOf["first"], "audio-export-failed");
    EXPECT_EQ (reasonOf["first"], "superseded");
    const auto take = readAudioFile (home.library().getChildFile (".takes/same.wav"));
    // The slow source has two channels and the other has one, so a single channel shows whose
    // audio stayed.
    EXPECT_EQ (take.samples.getNumChannels(), 1);
    // Hidden files count here as well, so the overtaken job may not leave a temporary file either.
    EXPECT_EQ (home.library().getChildFile (".takes").getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (ExportFixture, NamesLibraryExportsUniquelyAndAlwaysAddsTheExtension)
{
    // The shared end of the three requests: it starts with a comma and closes the payload. The
    // same name twice gives beat.wav and beat(2).wav. A name that already ends in .wav still gets
    // the extension, so loop.wav becomes loop.wav.wav and no ending is mistaken for a format.
    const auto body = R"(,"url":)" + quoted (url ("/mono24.wav")) + "}";
    EXPECT_TRUE (page.exportAudio (R"({"id":"1","filename":"beat")" + body)["payload"]["path"].toString().endsWith ("/beat.wav"));
    EXPECT_TRUE (page.exportAudio (R"({"id":"2","filename":"beat")" + body)["payload"]["path"].toString().endsWith ("/beat(2).wav"));
    EXPECT_TRUE (page.exportAudio (R"({"id":"3","filename":"loop.wav")" + body)["payload"]["path"].toString().endsWith ("/loop.wav.wav"));
}

TEST_F (ExportFixture, WritesEditsTagsAndClipping)
{
    server.serve ("/loud.wav", encodeWav (constantSignal (2, 44100, 0.75f), 44100.0, 24));
    // Asks for the edits in one request: half a second of one, mixed to one channel, doubled and
    // written at 16 bits. That makes 22050 frames, and 0.75 times 2 is 1.5 before clipping.
    const auto answer = page.exportAudio (R"({"id":"e","url":)" + quoted (url ("/loud.wav"))
                                          + R"(,"edits":{"start":0.25,"end":0.75},"mono":true,"gain":2,"bitDepth":16,)"
                                          + R"("title":"Night","comment":"dark"})");
    const juce::File written (answer["payload"]["path"].toString());
    const auto file = readAudioFile (written);
    ASSERT_TRUE (file.ok);
    EXPECT_EQ (file.samples.getNumChannels(), 1);
    EXPECT_EQ (file.samples.getNumSamples(), 22050);
    EXPECT_EQ (file.bitsPerSample, 16);
    // 0.75 doubled is beyond full scale: every sample clips to the largest value.
    EXPECT_EQ (file.samples.findMinMax (0, 0, 22050), juce::Range<float> (32767.0f / 32768.0f, 32767.0f / 32768.0f));

    // The comment is stored under CMNT and not under ICMT. No genre was asked for, so its key has
    // to be missing and not merely empty.
    const auto keys = riffInfoKeys (written);
    EXPECT_TRUE (keys.contains ("INAM"));
    EXPECT_TRUE (keys.contains ("CMNT"));
    EXPECT_FALSE (keys.contains ("ICMT"));
    EXPECT_FALSE (keys.contains ("GENR"));
    EXPECT_EQ (file.metadata.getValue ("INAM", ""), "Night");
}

// A take for a 48 kHz session from a 44.1 kHz source is what sox's very high
// quality makes of it: the difference signal, away from the edges, lies more
// than 70 dB below full scale.
TEST_F (ExportFixture, WritesAtTheSampleRateAskedForAsSoxDoes)
{
    // 88200 frames are two seconds, long enough to leave out both edges and still compare most of
    // the signal.
    const auto source = encodeWav (bandSignal (2, 88200, 44100.0), 44100.0, 24);
    server.serve ("/band44.wav", source);

    const auto answer = page.exportAudio (R"({"id":"r","take":"rate48","sampleRate":48000,"url":)" + quoted (url ("/band44.wav")) + "}");
    ASSERT_EQ (answer["type"].toString(), "take-ready");
    const auto ours = readAudioFile (juce::File (answer["payload"]["path"].toString()));
    ASSERT_TRUE (ours.ok);
    EXPECT_EQ (ours.sampleRate, 48000.0);
    EXPECT_EQ (ours.bitsPerSample, 24);

    const auto in = writeBytesFile (home.getFolder().getChildFile ("sox/in.wav"), source);
    const auto out = in.getSiblingFile ("out.wav");
    // sox resamples the very bytes that were served, so a difference can come only from the two
    // conversions.
    ASSERT_TRUE (runProgram ({ "sox", in.getFullPathName(), "-r", "48000", out.getFullPathName(), "rate", "-v" }));
    const auto sox = readAudioFile (out);
    ASSERT_TRUE (sox.ok);
    ASSERT_EQ (sox.sampleRate, 48000.0);

    // Two seconds at 44.1 kHz are exactly two seconds at 48 kHz.
    ASSERT_EQ (ours.samples.getNumChannels(), 2);
    // 88200 times 48000 / 44100 is 96000. The lengths have to match before the samples are
    // compared by index.
    ASSERT_EQ (ours.samples.getNumSamples(), 96000);
    ASSERT_EQ (sox.samples.getNumSamples(), 96000);

    // Leaves out 4800 frames, 0.1 seconds, at each end. There a resampler's filter reaches past
    // the signal, and two programs may rightly fill that gap differently.
    const auto level = differenceLevel (ours.samples, sox.samples, 4800, 96000 - 4800);
    EXPECT_LT (level, -70.0);
    std::printf ("difference from sox rate -v: %.1f dBFS\n", level);

    // Without the member, the source's rate, as before.
    const auto same = page.exportAudio (R"({"id":"s","take":"rate44","url":)" + quoted (url ("/band44.wav")) + "}");
    EXPECT_EQ (readAudioFile (juce::File (same["payload"]["path"].toString())).sampleRate, 44100.0);
}

// Every rate the member takes can be written as either format: a FLAC frame
// tells a rate above 65535 Hz only in tens of hertz.
TEST_F (ExportFixture, WritesAFlacAtEveryRateTheMemberTakes)
{
    // The rates are text so that they enter the JSON exactly as written. Above 65535 Hz the rate
    // goes to the nearest ten: 96001 becomes 96000, 65537 becomes 65540 and 88203.6 becomes 88200.
    // 65535 and 22051 still fit as whole hertz and stay.
    const struct { const char* asked; double written; } cases[] = {
        { "96001", 96000.0 }, { "88203.6", 88200.0 }, { "65537", 65540.0 }, { "65535", 65535.0 }, { "22051", 22051.0 },
    };

    for (const auto& c : cases)
    {
        const auto answer = page.exportAudio (R"({"id":"r","format":"flac","sampleRate":)" + juce::String (c.asked) + R"(,"url":)" + quoted (url ("/stereo16.wav")) + "}");
        EXPECT_EQ (answer["type"].toString(), "audio-exported") << c.asked << ": " << juce::JSON::toString (answer, true);
        EXPECT_EQ (readAudioFile (juce::File (answer["payload"]["path"].toString())).sampleRate, c.written) << c.asked;
    }

    // A WAV carries the rate to the hertz.
    const auto wav = page.exportAudio (R"({"id":"w","sampleRate":96001,"url":)" + quoted (url ("/stereo16.wav")) + "}");
    EXPECT_EQ (readAudioFile (juce::File (wav["payload"]["path"].toString())).sampleRate, 96001.0);
}

TEST_F (ExportFixture, WritesTheTagsIntoFlacAsVorbisComments)
{
    const auto answer = page.exportAudio (R"({"id":"t","format":"flac","title":"Nacht \u2013 \u00e9t\u00e9","comment":"two\nlines",)"
                                          R"("genre":"Ambient","date":"2027-01-04","url":)" + quoted (url ("/stereo16.wav")) + "}");
    ASSERT_EQ (answer["type"].toString(), "audio-exported");
    const juce::File written (answer["payload"]["path"].toString());
    ASSERT_TRUE (readAudioFile (written).ok);

    juce::String tags;
    // An independent program reads the tags back, so an error shared by the project's own writer
    // and reader could not hide.
    ASSERT_TRUE (runProgram ({ "metaflac", "--export-tags-to=-", written.getFullPathName() }, &tags));
    // The comment's line break is kept: metaflac prints it as it is.
    EXPECT_EQ (tags.trimEnd(), juce::String::fromUTF8 ("TITLE=Nacht \xe2\x80\x93 \xc3\xa9t\xc3\xa9\nCOMMENT=two\nlines\n"
                                                      "GENRE=Ambient\nDATE=2027-01-04\nENCODER=Kelo"));

    // Without tags in the request, the encoder's name alone.
    const auto bare = page.exportAudio (R"({"id":"b","format":"flac","url":)" + quoted (url ("/stereo16.wav")) + "}");
    // runProgram replaces the text and does not add to it, so nothing of the first file's tags is
    // left in the second comparison.
    ASSERT_TRUE (runProgram ({ "metaflac", "--export-tags-to=-", bare["payload"]["path"].toString() }, &tags));
    EXPECT_EQ (tags.trimEnd(), "ENCODER=Kelo");
}

TEST_F (ExportFixture, ExportsFromATakeInTheLibraryButNotFromOutside)
{
    const auto take = page.exportAudio (R"({"id":"t","take":"src","url":)" + quoted (url ("/mono24.wav")) + "}");
    const auto takePath = take["payload"]["path"].toString();

    // A file in .takes counts as inside the library and can be a source by its path, with no
    // address given.
    const auto again = page.exportAudio (R"({"id":"a","path":)" + quoted (takePath) + R"(,"edits":{"reverse":true}})");
    EXPECT_EQ (again["type"].toString(), "audio-exported");
    EXPECT_EQ (readAudioFile (juce::File (again["payload"]["path"].toString())).samples.getNumSamples(), 44100);

    // Lies in the temporary home but beside the library, and is sound audio: only its place can be
    // the reason for refusing it.
    const auto outside = writeBytesFile (home.getFolder().getChildFile ("x.wav"), encodeWav (rampSignal (1, 10), 44100.0));
    const auto refused = page.exportAudio (R"({"id":"o","path":)" + quoted (outside.getFullPathName()) + "}");
    EXPECT_EQ (refused["type"].toString(), "audio-export-failed");

    // Outside the library the address is used instead.
    const auto fallback = page.exportAudio (R"({"id":"u","path":)" + quoted (outside.getFullPathName()) + R"(,"url":)" + quoted (url ("/mono24.wav")) + "}");
    // The outside file has 10 frames and the served one 44100, so the length tells which of them
    // was read.
    EXPECT_EQ (readAudioFile (juce::File (fallback["payload"]["path"].toString())).samples.getNumSamples(), 44100);

    // Inside the library but no audio: fails, the address is not tried.
    const auto notAudio = writeTextFile (home.library().getChildFile ("notes.wav"), "text");
    // The address leads to sound audio, so a success here would mean that it had been used in
    // place of the broken file.
    const auto failed = page.exportAudio (R"({"id":"n","path":)" + quoted (notAudio.getFullPathName()) + R"(,"url":)" + quoted (url ("/mono24.wav")) + "}");
    EXPECT_EQ (failed["type"].toString(), "audio-export-failed");
}

// Any local program can make a FIFO in the library: opening one blocks until
// someone writes to it. Only regular files are read, copied or handed out.
TEST_F (ExportFixture, OnlyRegularFilesAreReadCopiedOrHandedOut)
{
    const auto takes = home.library().getChildFile (".takes");
    takes.createDirectory();
    // The three names end in .wav like a take's, so the extension cannot give them away; the kind
    // of entry has to be looked at.
    const auto fifo = takes.getChildFile ("fifo.wav"), socketFile = takes.getChildFile ("socket.wav"), folder = takes.getChildFile ("folder.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (folder.createDirectory());

    // Binding a local socket creates an entry of that kind in the file system, which is all the
    // test needs of it. Nothing connects to it.
    const auto listening = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; as the address starts zeroed, the path stays
    // terminated.
    std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (listening, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    // Each entry is tried by both ways in, as a source for an export and as a file to drag. A
    // blocking open of the FIFO would show as a missing answer.
    for (const auto& file : { fifo, socketFile, folder })
    {
        const auto answer = page.exportAudio (R"({"id":"x","path":)" + quoted (file.getFullPathName()) + "}");
        EXPECT_EQ (answer["type"].toString(), "audio-export-failed") << file.getFileName();

        page.send (R"({"type":"start-drag","payload":{"path":)" + quoted (file.getFullPathName()) + R"(,"as":"Song"}})");
        EXPECT_TRUE (page.drags.isEmpty()) << file.getFileName();
    }

    // A FIFO under the name a drag copy would take is passed over.
    ASSERT_EQ (::mkfifo (home.library().getChildFile ("Song.wav").getFullPathName().toRawUTF8(), 0644), 0);
    const auto take = page.exportAudio (R"({"id":"t","take":"real","url":)" + quoted (url ("/mono24.wav")) + "}");
    page.send (R"({"type":"start-drag","payload":{"path":)" + quoted (take["payload"]["path"].toString()) + R"(,"as":"Song"}})");
    // The list is looked at right after the send, with no messages pumped between: the drag is
    // started while the request is handled.
    ASSERT_EQ (page.drags.size(), 1);
    // The FIFO holds the name Song.wav, so the copy takes the next free one. Had the copy been
    // written into the FIFO, the call would have waited for a reader.
    EXPECT_EQ (page.drags[0].getFileName(), "Song (2).wav");
    EXPECT_EQ (readAudioFile (page.drags[0]).samples.getNumSamples(), 44100);

    ::close (listening);
}

TEST_F (ExportFixture, LongAndEmptyNamesGiveVisibleFilesThatFit)
{
    // One such character takes 3 bytes in UTF-8. 90 of them are 270 bytes, over the 255 a file
    // name may have, although the count of characters looks harmless.
    const auto cjk90 = juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 90);
    const auto source = quoted (url ("/mono24.wav"));
    // What a usable result is: an existing regular file, not hidden by a leading dot, with a name
    // of at most 255 bytes. The bytes are counted and not the characters.
    const auto fits = [] (const juce::String& path)
    {
        const auto file = juce::File (path);
        return file.existsAsFile() && ! file.getFileName().startsWith (".") && file.getFileName().getNumBytesAsUTF8() <= 255;
    };

    const auto exported = page.exportAudio (R"({"id":"e","filename":")" + cjk90 + R"(","url":)" + source + "}");
    EXPECT_TRUE (fits (exported["payload"]["path"].toString())) << exported["payload"]["path"].toString();

    // 300 plain letters are too long by bytes and by characters alike. The take made here is also
    // the source of the drags below.
    const auto take = page.exportAudio (R"({"id":"t","take":")" + juce::String::repeatedString ("t", 300) + R"(","url":)" + source + "}");
    EXPECT_TRUE (fits (take["payload"]["path"].toString()));

    // An empty name, one of dots alone and one that climbs out of the folder: each still has to
    // end as a visible file.
    for (const auto* wished : { "", "..", "../../x" })
    {
        const auto named = page.exportAudio (R"({"id":"named","filename":")" + juce::String (wished) + R"(","url":)" + source + "}");
        EXPECT_TRUE (fits (named["payload"]["path"].toString())) << wished;
    }

    const auto before = page.scripts.size();
    // Saving is a request of its own with its own answer, so the long name is tried there too.
    page.send (R"({"type":"save-audio","payload":{"id":"s","filename":")" + cjk90 + R"(","url":)" + source + "}}");
    ASSERT_TRUE (page.waitForMessages (before + 1));
    EXPECT_TRUE (fits (juce::JSON::parse (page.sentMessages()[before])["payload"]["path"].toString()));

    // A drag copy gets its name from the request as well and has to keep to the same limits. The
    // last entry of the list belongs to the drag just sent.
    for (const auto& wished : { cjk90, juce::String ("..") })
    {
        page.send (R"({"type":"start-drag","payload":{"path":)" + quoted (take["payload"]["path"].toString()) + R"(,"as":")" + wished + R"("}})");
        ASSERT_FALSE (page.drags.isEmpty());
        EXPECT_TRUE (fits (page.drags.getLast().getFullPathName())) << page.drags.getLast().getFullPathName();
    }
}

// Stems are mostly silence, which FLAC and Ogg Vorbis compress a thousandfold.
TEST_F (ExportFixture, HighlyCompressedStemsExportAndSaveWhole)
{
    const auto folder = home.getFolder().getChildFile ("stems");
    folder.createDirectory();

    for (const auto* name : { "stem.flac", "stem.ogg" })
    {
        const auto file = folder.getChildFile (name);
        juce::ChildProcess sox;
        // One second of sine and 179 of silence make 180 seconds. -D turns dithering off: its
        // noise would fill the silence and spoil the compression.
        ASSERT_TRUE (sox.start (juce::StringArray { "sox", "-D", "-n", "-r", "48000", "-b", "24", "-c", "2", file.getFullPathName(),
                                                    "synth", "1", "sine", "440", "pad", "0", "179" }));
        sox.waitForProcessToFinish (60000);
        juce::MemoryBlock bytes;
        // Makes sure that the source really is small. Unpacked it holds 8640000 frames of 6 bytes,
        // nearly 52 MB, from less than 200 kB, so a limit that compares the two sizes would refuse
        // it.
        ASSERT_TRUE (file.loadFileAsData (bytes) && bytes.getSize() < 200000) << name;
        server.serve ("/" + juce::String (name), bytes);

        const auto exported = page.exportAudio (R"({"id":"e","url":)" + quoted (url ("/" + juce::String (name))) + "}");
        EXPECT_EQ (exported["type"].toString(), "audio-exported") << name;
        EXPECT_EQ (readAudioFile (juce::File (exported["payload"]["path"].toString())).samples.getNumSamples(), 48000 * 180) << name;

        const auto before = page.scripts.size();
        page.send (R"({"type":"save-audio","payload":{"id":"s","url":)" + quoted (url ("/" + juce::String (name))) + "}}");
        ASSERT_TRUE (page.waitForMessages (before + 1));
        const auto saved = juce::File (juce::JSON::parse (page.sentMessages()[before])["payload"]["path"].toString());
        // Saving turns the FLAC and the Ogg into a WAV file, so the unpacked length has to pass
        // through here as well.
        EXPECT_EQ (saved.getFileExtension(), ".wav") << name;
        EXPECT_EQ (readAudioFile (saved).samples.getNumSamples(), 48000 * 180) << name;
    }

    // An uncompressed header that claims a gigabyte for a kilobyte of body is still refused.
    auto lying = encodeWav (rampSignal (2, 100), 44100.0, 16);
    const auto* bytes = static_cast<char*> (lying.getData());
    const auto* dataChunk = std::search (bytes, bytes + lying.getSize(), "data", "data" + 4);
    ASSERT_NE (dataChunk, bytes + lying.getSize());
    // The chunk's length follows its 4-letter name, lowest byte first, so offset 7 is the highest
    // byte. 100 frames of 4 bytes are 400, and with 0x40 on top the header claims 1 GiB and 400
    // bytes.
    static_cast<juce::uint8*> (lying.getData())[dataChunk - bytes + 7] = 0x40;   // its length: 1 GiB
    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    // No reader at all is expected, so the claim is turned down before any memory is set aside to
    // match it.
    EXPECT_EQ (readerForBytes (formats, lying), nullptr);
}

TEST_F (ExportFixture, MixesSourcesAtTheFirstRate)
{
    server.serve ("/full.wav", encodeWav (constantSignal (2, 1000, 1.0f), 44100.0, 24));
    server.serve ("/left.wav", encodeWav (constantSignal (1, 1000, 0.25f), 44100.0, 24));
    // The right channel is doubled, which gives 0.125 on the left and 0.25 on the right. With the
    // channels unequal, the sums below show which source went where.
    server.serve ("/pair.wav", encodeWav ([] { auto s = constantSignal (2, 2000, 0.125f); s.applyGain (1, 0, 2000, 2.0f); return s; }(), 44100.0, 24));

    // Exports a mix of the paths in the order given and reads it back. The order matters to the
    // results below.
    const auto mix = [this] (std::initializer_list<const char*> paths)
    {
        juce::String list;
        for (const auto* path : paths)
            list << (list.isEmpty() ? "" : ",") << R"({"url":)" << quoted (url (path)) << "}";
        const auto answer = page.exportAudio (R"({"id":"m","mix":[)" + list + "]}");
        return readAudioFile (juce::File (answer["payload"]["path"].toString()));
    };

    // A mono source that comes first stays on the left: 0.25 + 0.125 is 0.375 there, while the
    // right holds the pair's 0.25 alone. The mono source ends at frame 1000, and from there the
    // left is back at 0.125. The mix is as long as its longest source.
    const auto monoThenStereo = mix ({ "/left.wav", "/pair.wav" });
    ASSERT_EQ (monoThenStereo.samples.getNumChannels(), 2);
    EXPECT_EQ (monoThenStereo.samples.getNumSamples(), 2000);
    EXPECT_NEAR (monoThenStereo.samples.getSample (0, 10), 0.375f, 1.0e-6f);
    EXPECT_NEAR (monoThenStereo.samples.getSample (1, 10), 0.25f, 1.0e-6f);
    EXPECT_NEAR (monoThenStereo.samples.getSample (0, 1500), 0.125f, 1.0e-6f);

    // After a stereo source the mono one goes to both sides, so the right is now 0.25 + 0.25.
    const auto stereoThenMono = mix ({ "/pair.wav", "/left.wav" });
    EXPECT_NEAR (stereoThenMono.samples.getSample (1, 10), 0.5f, 1.0e-6f);

    // Both sources are at full scale and add up to 2, so the whole mix is scaled down until its
    // peak is 0.999.
    const auto twoFull = mix ({ "/full.wav", "/full.wav" });
    EXPECT_NEAR (twoFull.samples.getMagnitude (0, 0, 1000), 0.999f, 1.0e-6f);

    // The second source has 48000 frames for its one second. Were they added as they are, the mix
    // would be longer than 44100.
    const auto ratesDiffer = mix ({ "/stereo16.wav", "/stereo24-48k.wav" });
    EXPECT_EQ (ratesDiffer.sampleRate, 44100.0);
    EXPECT_EQ (ratesDiffer.samples.getNumSamples(), 44100);

    // Neither source can be read, so nothing is left to mix and the export fails instead of
    // writing silence.
    const auto answer = page.exportAudio (R"({"id":"none","mix":[{"url":)" + quoted (url ("/page.html")) + R"(},{"url":)" + quoted (url ("/empty")) + "}]}");
    EXPECT_EQ (answer["type"].toString(), "audio-export-failed");
}

// A sample that is not a number reads as 0 wherever a source enters the
// pipeline: a mix with an infinity in one source is the other sources' sum,
// not silence, and a source alone exports its finite samples. A finite
// sample however loud keeps the peak rule: the sum is scaled to 0.999; a sum
// of finite samples past the float's limit is no number either.
TEST_F (ExportFixture, ASampleThatIsNoNumberReadsAsZero)
{
    juce::AudioBuffer<float> sine (1, 44100);
    for (int i = 0; i < 44100; ++i)
        sine.setSample (0, i, 0.5f * std::sin ((float) i * 0.0627f));

    // Silence with a single sample set at frame 1000. It is written at 32 bits, because an
    // infinity or a value far above full scale could not be stored in a file of 16 or 24.
    const auto withOne = [] (float sample)
    {
        auto signal = constantSignal (1, 44100, 0.0f);
        signal.setSample (0, 1000, sample);
        return encodeWav (signal, 44100.0, 32);
    };

    server.serve ("/sine.wav", encodeWav (sine, 44100.0, 32));
    server.serve ("/inf.wav", withOne (std::numeric_limits<float>::infinity()));
    server.serve ("/nan.wav", withOne (std::numeric_limits<float>::quiet_NaN()));
    server.serve ("/loud.wav", withOne (1.0e6f));
    server.serve ("/limit.wav", withOne (std::numeric_limits<float>::max()));

    // gain is what the frames around the special one are multiplied by, and at1000 is what that
    // frame itself must hold.
    struct MixCase { const char* name; std::vector<const char*> paths; float gain; float at1000; };
    // An infinity or a NaN leaves the sine as it was. The loud sample makes frame 1000 about
    // 1000000, so the mix is scaled by about 0.999 / 1000000 and that frame becomes 0.999. Twice
    // the largest float overflows to infinity, so that sum reads as 0 and, being no peak, must not
    // scale the other frames.
    const MixCase cases[] = {
        { "sine and an infinity", { "/inf.wav", "/sine.wav" }, 1.0f, sine.getSample (0, 1000) },
        { "sine and a NaN",       { "/sine.wav", "/nan.wav" }, 1.0f, sine.getSample (0, 1000) },
        { "an infinity alone",    { "/inf.wav" },              1.0f, 0.0f },
        { "sine and a loud one",  { "/loud.wav", "/sine.wav" }, 0.999f / (1.0e6f + sine.getSample (0, 1000)), 0.999f },
        { "two that sum past the float's limit", { "/limit.wav", "/limit.wav", "/sine.wav" }, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        juce::String list;
        for (const auto* path : c.paths)
            list << (list.isEmpty() ? "" : ",") << R"({"url":)" << quoted (url (path)) << "}";

        // One source alone is read as a source, not as a mix.
        const auto answer = page.exportAudio (c.paths.size() == 1 ? R"({"id":"n","url":)" + quoted (url (c.paths[0])) + "}"
                                                                  : R"({"id":"n","mix":[)" + list + "]}");
        ASSERT_EQ (answer["type"].toString(), "audio-exported") << c.name;
        const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));
        ASSERT_TRUE (written.ok) << c.name;
        ASSERT_EQ (written.samples.getNumSamples(), 44100) << c.name;

        for (int i = 0; i < 44100; ++i)
        {
            // Away from frame 1000 a source alone is silence, and in a mix what remains is the
            // sine times the case's gain.
            const auto wanted = i == 1000 ? c.at1000 : (c.paths.size() == 1 ? 0.0f : sine.getSample (0, i) * c.gain);
            ASSERT_NEAR (written.samples.getSample (0, i), wanted, 1.0e-6f) << c.name << " frame " << i;
        }
    }
}

TEST_F (ExportFixture, AnswersInTheOrderJobsFinish)
{
    LoopbackServer::Response slow;
    slow.body = encodeWav (rampSignal (1, 100), 44100.0);
    // The first request waits 1.5 seconds for its answer, so the second, sent right after it,
    // finishes first. Its answer must not be held back for the other's sake.
    slow.delayMs = 1500;
    server.serve ("/slow.wav", slow);

    page.send (R"({"type":"export-audio","payload":{"id":"slow","url":")" + url ("/slow.wav") + R"("}})");
    page.send (R"({"type":"export-audio","payload":{"id":"fast","url":")" + url ("/mono24.wav") + R"("}})");
    ASSERT_TRUE (page.waitForMessages (2));

    const auto messages = page.sentMessages();
    EXPECT_EQ (juce::JSON::parse (messages[0])["payload"]["id"].toString(), "fast");
    EXPECT_EQ (juce::JSON::parse (messages[1])["payload"]["id"].toString(), "slow");
}

TEST_F (ExportFixture, AClosedEditorGetsNoAnswerButTheFileIsWritten)
{
    LoopbackServer::Response slow;
    slow.body = encodeWav (rampSignal (2, 44100), 44100.0);
    slow.delayMs = 500;
    server.serve ("/slow.wav", slow);

    page.send (R"({"type":"export-audio","payload":{"id":"gone","take":"late","url":")" + url ("/slow.wav") + R"("}})");
    // The editor goes while its source is still on the way, half a second behind. The job must
    // outlive it without touching it.
    page.editor = nullptr;

    // A new editor opened meanwhile hears nothing of the old request.
    page.editor = std::make_unique<KeloEditor> (page.processor);
    // The new editor writes to the same list of scripts, so an answer that strayed to it would be
    // seen. It gets no drag or reporting output, as the test needs neither.
    page.editor->setPageOutput ({ [this] (const juce::String& script) { page.scripts.add (script); }, {}, {} });

    const auto take = home.library().getChildFile (".takes/late.wav");
    // The file's existence alone is not enough; the wait ends when it reads back with its full
    // 44100 frames.
    ASSERT_TRUE (pumpMessagesUntil ([&take] { return take.existsAsFile() && readAudioFile (take).samples.getNumSamples() == 44100; }));
    // Leaves time for a late answer after the file is there, before the list is checked for being
    // empty.
    pumpMessagesFor (500);
    EXPECT_TRUE (page.scripts.isEmpty());
}

// Every format gives the same edited region whether its server serves ranges
// or only whole bodies; from a WAV served by ranges, a short region of a
// long source costs little more than the region itself.
TEST_F (ExportFixture, ARegionIsTheSameReadByRangesAndFetchesLittle)
{
    // Two minutes, so that fetching the whole file could not be mistaken for fetching a region.
    const auto longSource = rampSignal (2, 44100 * 120);
    const std::pair<const char*, juce::MemoryBlock> sources[] = {
        { "long.wav",  encodeWav (longSource, 44100.0, 24) },
        { "tone.aiff", [] { juce::AiffAudioFormat aiff; return encodeAudio (aiff, rampSignal (2, 22050), 44100.0, 16); }() },
        { "tone.flac", encodeFlac (rampSignal (2, 22050), 44100.0) },
        { "tone.ogg",  encodeOgg (rampSignal (2, 22050), 44100.0) },
        { "tone.mp3",  loadMp3Fixture() },
    };

    for (const auto& [name, bytes] : sources)
    {
        LoopbackServer::Response ranged;
        // The same bytes are served twice, once with ranges and once whole, so the two results may
        // differ only through the way they were read.
        ranged.body = bytes;
        ranged.acceptsRanges = true;
        server.serve ("/ranged/" + juce::String (name), ranged);
        server.serve ("/whole/" + juce::String (name), bytes);

        const auto isLong = juce::String (name) == "long.wav";
        // The long source gives one second from its middle, the others 0.3 seconds near their
        // start. Reversing makes the reader work from the region's end, which needs more than one
        // pass forwards.
        const juce::String edits = isLong ? R"("edits":{"start":60,"end":61,"reverse":true,"fadeIn":0.1},"rate":1.5)"
                                          : R"("edits":{"start":0.1,"end":0.4,"reverse":true,"fadeOut":0.1},"rate":0.75)";

        std::vector<ReadBack> results;
        for (const auto* route : { "/ranged/", "/whole/" })
        {
            const auto answer = page.exportAudio (R"({"id":"r","url":)" + quoted (url (route + juce::String (name))) + "," + edits + "}");
            ASSERT_EQ (answer["type"].toString(), "audio-exported") << route << name;
            results.push_back (readAudioFile (juce::File (answer["payload"]["path"].toString())));
        }

        ASSERT_TRUE (results[0].ok && results[1].ok) << name;
        ASSERT_EQ (results[0].samples.getNumSamples(), results[1].samples.getNumSamples()) << name;
        // Compared exactly: the decoder has to yield the same samples whichever way the bytes
        // arrived.
        for (int c = 0; c < results[0].samples.getNumChannels(); ++c)
            for (int i = 0; i < results[0].samples.getNumSamples(); ++i)
                ASSERT_EQ (results[0].samples.getSample (c, i), results[1].samples.getSample (c, i)) << name << " frame " << i;

        if (isLong)
        {
            // One second of two channels at 3 bytes is 264600 bytes. Played at a rate of 1.5 it
            // leaves 44100 / 1.5 = 29400 frames. The server may send twice the region and 1 MiB
            // more, about 1.6 MB, while the file has nearly 32 MB.
            const auto regionBytes = (juce::int64) 44100 * 2 * 3;
            EXPECT_EQ (results[0].samples.getNumSamples(), 29400);
            EXPECT_LE (server.bytesSentFor ("/ranged/long.wav"), 2 * regionBytes + (1 << 20));
        }
    }
}

// A mix of long sources of different lengths and channels, some read by
// ranges, one that cannot seek, edited across many blocks, gives what the
// whole-buffer mix and edits give.
TEST_F (ExportFixture, AMixOfLongSourcesIsTheWholeBufferMix)
{
    // The odd 17 frames here and 3 below keep the lengths off whole seconds, so the last block of
    // a source is a partial one.
    auto loud = rampSignal (2, 44100 * 9 + 17);
    loud.applyGain (1.9f);
    const std::pair<const char*, juce::MemoryBlock> sources[] = {
        { "/mix/mono.wav",   encodeWav (rampSignal (1, 44100 * 7 + 3), 44100.0, 24) },
        { "/mix/loud.flac",  encodeFlac (loud, 44100.0, 24) },
        { "/mix/short.ogg",  encodeOgg (rampSignal (2, 44100 * 2), 44100.0) },
    };

    juce::String list;
    std::map<juce::String, RenderedAudio> decoded;

    for (const auto& [path, bytes] : sources)
    {
        LoopbackServer::Response ranged;
        ranged.body = bytes;
        // The Ogg source is served whole only, so the mix has to join one that cannot be fetched
        // in parts with two that can.
        ranged.acceptsRanges = juce::String (path).endsWith (".wav") || juce::String (path).endsWith (".flac");
        server.serve (path, ranged);
        list << (list.isEmpty() ? "" : ",") << R"({"url":)" << quoted (url (path)) << "}";

        const auto back = decodeAudio (bytes);
        // Kept under the full address, as that is what mixSources asks its reader for below.
        decoded[url (path)] = RenderedAudio { back.samples, back.sampleRate, true };
    }

    // The region from 1.5 to 8.25 seconds runs past the end of the Ogg at 2 and of the mono source
    // at 7, so sources drop out inside it. 6.75 seconds at a rate of 1.25 are 238140 frames.
    const auto answer = page.exportAudio (R"({"id":"m","mix":[)" + list + R"(],"edits":{"start":1.5,"end":8.25,"reverse":true,"fadeIn":0.5},"rate":1.25,"bitDepth":24})");
    ASSERT_EQ (answer["type"].toString(), "audio-exported");
    const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));

    // Must repeat the edits of the request above; a change in one needs the same change in the
    // other.
    ExportJob job;
    job.start = 1.5;
    job.end = 8.25;
    job.reverse = true;
    job.fadeIn = 0.5;
    job.rate = 1.25;
    // Each decoded source is moved out when it is asked for, so an address can be read once. The
    // order of the addresses is that of the request's list.
    auto reference = mixSources ({ url ("/mix/mono.wav"), url ("/mix/loud.flac"), url ("/mix/short.ogg") },
                                 [&decoded] (const juce::String& address) { return std::move (decoded[address]); });
    ASSERT_TRUE (applyEdits (reference, job));

    ASSERT_EQ (written.samples.getNumChannels(), reference.samples.getNumChannels());
    ASSERT_EQ (written.samples.getNumSamples(), reference.samples.getNumSamples());
    for (int c = 0; c < written.samples.getNumChannels(); ++c)
        for (int i = 0; i < written.samples.getNumSamples(); ++i)
            ASSERT_NEAR (written.samples.getSample (c, i), juce::jlimit (-1.0f, 8388607.0f / 8388608.0f, reference.samples.getSample (c, i)), 1.0e-6f)
                << "channel " << c << " frame " << i;   // the writer clips at full scale
}

// A source replaced on its server while it is read by ranges fails the job:
// no file made of the first block of one file and the rest of another.
TEST_F (ExportFixture, ASourceReplacedWhileItIsReadFailsItsJob)
{
    auto replacement = rampSignal (2, 44100 * 3);
    // At half the level the replacement has the same length and format, so nothing but its samples
    // and validators would betray a file pieced together from both.
    replacement.applyGain (0.5f);

    // A server that tells the versions apart by their tags, and one whose
    // tag is empty on every answer (it names nothing) and whose date changes.
    struct ReplacedCase { const char* name; const char* tag; const char* changedTag; const char* date; const char* changedDate; };
    // In the second case the tag is the same before and after, and only the date tells the
    // versions apart. A reader that trusted the empty tag would miss the change.
    const ReplacedCase cases[] = {
        { "tagged", "\"first\"", "\"second\"", "", "" },
        { "empty-tag", "\"\"", "\"\"", "Mon, 01 Dec 2025 10:00:00 GMT", "Tue, 02 Dec 2025 10:00:00 GMT" },
    };

    LoopbackServer::Response ranged;
    ranged.body = encodeWav (rampSignal (2, 44100 * 3), 44100.0, 24);
    ranged.acceptsRanges = true;
    ranged.changedBody = encodeWav (replacement, 44100.0, 24);

    // Each job has a path of its own: the file changes after its first request.
    for (const auto& c : cases)
    {
        // A server that honours If-Range answers a changed file with its whole new body; one that
        // ignores it goes on sending ranges of the new file. The job has to notice the change in
        // either case.
        for (const auto honoursIfRange : { true, false })
        {
            ranged.entityTag = c.tag;
            ranged.changedEntityTag = c.changedTag;
            ranged.lastModified = c.date;
            ranged.changedLastModified = c.changedDate;
            ranged.honoursIfRange = honoursIfRange;
            const auto path = "/" + juce::String (c.name) + (honoursIfRange ? "/replaced.wav" : "/replaced-ignoring-if-range.wav");
            server.serve ("/export" + path, ranged);
            server.serve ("/export-reversed" + path, ranged);
            server.serve ("/save" + path, ranged);

            // Read forwards and reversed, since a reversed export asks for the parts of the file
            // in another order.
            for (const auto* edits : { "", R"(,"edits":{"reverse":true})" })
            {
                const auto address = url ((juce::String (edits).isEmpty() ? "/export" : "/export-reversed") + path);
                const auto exported = page.exportAudio (R"({"id":"r","url":)" + quoted (address) + edits + "}");
                EXPECT_EQ (exported["type"].toString(), "audio-export-failed") << path << edits;
                EXPECT_EQ (exported["payload"]["path"].toString(), "") << path << edits;
            }

            const auto before = page.scripts.size();
            // Saving fetches its source too and has to refuse a changed one likewise.
            page.send (R"({"type":"save-audio","payload":{"id":"s","url":)" + quoted (url ("/save" + path)) + "}}");
            ASSERT_TRUE (page.waitForMessages (before + 1));
            const auto saved = juce::JSON::parse (page.sentMessages()[before]);
            EXPECT_EQ (saved["type"].toString(), "audio-save-failed") << path;
            EXPECT_EQ (saved["payload"]["path"].toString(), "") << path;
        }
    }

    // Searches the subfolders as well, so neither a finished nor a temporary file may remain of
    // any of the jobs.
    EXPECT_EQ (home.library().findChildFiles (juce::File::findFiles, true).size(), 0);
}

// A FLAC whose frames from the middle on are numbered 5 lower (65-69 occur
// twice) cannot be read where its frames lie: every export that reads across
// the repeated numbers fails, none is written with frames from the wrong place.
TEST_F (ExportFixture, AFlacWhoseFrameNumbersRepeatFailsEveryExportAcrossThem)
{
    // Each sample tells its own frame number, which countedFrame reads back. A frame from the
    // wrong place is therefore recognised by its value.
    const auto signal = countingSignal (48000 * 10);
    // FLAC frame 69 is still numbered 69, 70 becomes 65 and 74 becomes 69 again. A seek by number
    // could end at either of the two.
    server.serve ("/repeated.flac", encodeFlacNumbered (signal, 48000.0, 24, [] (juce::uint64 k) { return k < 70 ? k : k - 5; }));
    // Made the same way but numbered straight, so that a failure of the other file can be put down
    // to its numbers alone.
    server.serve ("/intact.flac", encodeFlacNumbered (signal, 48000.0, 24, [] (juce::uint64 k) { return k; }));

    for (const auto* edits : { "", R"(,"edits":{"start":1,"end":6})", R"(,"edits":{"reverse":true})", R"(,"edits":{"start":1,"end":6,"reverse":true})" })
    {
        const auto repeated = page.exportAudio (R"({"id":"f","url":)" + quoted (url ("/repeated.flac")) + edits + "}");
        EXPECT_EQ (repeated["type"].toString(), "audio-export-failed") << edits << " " << repeated["payload"]["path"].toString();

        const auto intact = page.exportAudio (R"({"id":"i","url":)" + quoted (url ("/intact.flac")) + edits + "}");
        ASSERT_EQ (intact["type"].toString(), "audio-exported") << edits;
        const auto written = readAudioFile (juce::File (intact["payload"]["path"].toString()));
        ASSERT_TRUE (written.ok) << edits;

        const auto reversed = juce::String (edits).contains ("reverse");
        // The region starts at second 1, frame 48000, and runs to second 6: 240000 frames. Without
        // it the whole 480000 are expected.
        const auto first = juce::String (edits).contains ("start") ? 48000 : 0;
        const auto length = written.samples.getNumSamples();
        ASSERT_EQ (length, first == 0 ? 480000 : 240000) << edits;
        // Reversed, the first frame written is the last of the region: 48000 + 240000 - 1 =
        // 287999.
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (countedFrame (written.samples.getSample (0, i)), first + (reversed ? length - 1 - i : i)) << edits << " frame " << i;
    }

    // The failing requests had the id f, so a file of theirs would bear this name.
    EXPECT_FALSE (home.library().getChildFile ("f.wav").exists());
}

// A server that tells no validator cannot say whether a later range is of
// the same file: the source is fetched whole with one request, and what is
// exported is one file, whatever the server serves between requests.
TEST_F (ExportFixture, ASourceWithoutValidatorsIsExportedFromOneFile)
{
    const auto original = rampSignal (2, 44100 * 3);
    auto replacement = original;
    // The same length at half the level, so that each written sample tells which of the two files
    // it came from.
    replacement.applyGain (0.5f);

    LoopbackServer::Response ranged;
    ranged.body = encodeWav (original, 44100.0, 24);
    ranged.acceptsRanges = true;
    // The server still offers ranges but sends nothing to recognise the file by, so parts fetched
    // by separate requests could not be known to belong together.
    ranged.tellsValidators = false;
    ranged.changedBody = encodeWav (replacement, 44100.0, 24);

    // first and length give the expected part of the source in frames: from 1 to 2.5 seconds is
    // frame 44100 and 66150 more.
    struct EditCase { const char* name; const char* edits; int first, length; bool reverse; };
    const EditCase cases[] = {
        { "whole",    "",                                           0,     44100 * 3, false },
        { "region",   R"(,"edits":{"start":1,"end":2.5})",          44100, 66150,     false },
        { "reversed", R"(,"edits":{"reverse":true})",               0,     44100 * 3, true  },
    };

    for (const auto& c : cases)
    {
        // A path of its own: the file changes after the job's first request.
        const auto path = "/unvalidated/" + juce::String (c.name) + ".wav";
        server.serve (path, ranged);

        const auto answer = page.exportAudio (R"({"id":"u","url":)" + quoted (url (path)) + c.edits + "}");
        ASSERT_EQ (answer["type"].toString(), "audio-exported") << c.name;
        const auto written = readAudioFile (juce::File (answer["payload"]["path"].toString()));
        ASSERT_TRUE (written.ok) << c.name;
        ASSERT_EQ (written.samples.getNumSamples(), c.length) << c.name;

        // Every frame is the one file's that was read whole (the second answer's).
        auto differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.length; ++i)
            {
                // Maps a written frame to its frame in the source. Reversed, frame 0 is the
                // source's last one, 132299.
                const auto source = c.first + (c.reverse ? c.length - 1 - i : i);
                if (std::abs (written.samples.getSample (ch, i) - replacement.getSample (ch, source)) > 1.0e-6f)
                    ++differing;
            }

        EXPECT_EQ (differing, 0) << c.name;
        // The first request finds out that no validator is sent, and the second fetches the whole
        // file. A third would mean that the source was put together from several answers.
        EXPECT_EQ (server.requestsFor (path), 2) << c.name;
    }
}
