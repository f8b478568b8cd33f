// Faults and load: every accepted request is answered exactly once, nothing
// partial stands under a reported path, and nothing crashes or hangs.
#include <gtest/gtest.h>
#include "formats/AudioContainer.h"
#include "formats/AudioReaders.h"
#include "jobs/SourceMix.h"
#include "jobs/RunningJobs.h"
#include "support/AudioFixtures.h"
#include "support/EditorHarness.h"
#include "support/LoopbackServer.h"
#include "support/Sanitizers.h"
#include "support/TemporaryHome.h"
#include "support/WholeBufferRender.h"

#include <csignal>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <set>

namespace
{
    // Under a sanitizer, freed memory is held back on purpose: no figure to compare.
    constexpr bool memoryIsMeasurable = ! (builtWithAddressSanitizer || builtWithThreadSanitizer);

    // ThreadSanitizer cannot run a child that starts threads after a fork.
    constexpr bool forkedChildrenMayStartThreads = ! builtWithThreadSanitizer;

    juce::int64 bytesInStatus (const juce::String& key)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith (key + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
        return 0;
    }

    juce::int64 residentBytes()
    {
        ::malloc_trim (0);
        return bytesInStatus ("VmRSS");
    }

    // The kernel's record of the most this process has held, from now on.
    void resetPeakResidentBytes()
    {
        juce::File ("/proc/self/clear_refs").replaceWithText ("5");
    }

    juce::var answerOf (const juce::String& script)
    {
        return juce::JSON::parse (juce::JSON::parse ("[" + script.fromFirstOccurrenceOf ("__onPluginMessage(", false, false).dropLastCharacters (2) + "]")[0].toString());
    }

    /** Limits the size of any file this process writes, as a full disk would. */
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            ::getrlimit (RLIMIT_FSIZE, &previous);
            ::signal (SIGXFSZ, SIG_IGN);
            rlimit limited { bytes, previous.rlim_max };
            ::setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~FileSizeLimit()  { ::setrlimit (RLIMIT_FSIZE, &previous); }

        rlimit previous {};
    };

    struct HardeningFixture  : public ::testing::Test
    {
        TemporaryHome home;
        LoopbackServer server;
        const juce::AudioBuffer<float> second = rampSignal (2, 44100);

        void SetUp() override
        {
            server.serve ("/fast.wav", encodeWav (second, 44100.0, 24));

            LoopbackServer::Response slow;
            slow.body = encodeWav (second, 44100.0, 24);
            slow.bytesPerSecond = 200000;
            server.serve ("/slow.wav", slow);

            LoopbackServer::Response stalled;
            stalled.body = encodeWav (second, 44100.0, 24);
            stalled.stallAfterBytes = 1000;
            server.serve ("/stalled.wav", stalled);

            LoopbackServer::Response failing;
            failing.status = 500;
            failing.body = encodeWav (second, 44100.0, 24);
            server.serve ("/failing.wav", failing);

            LoopbackServer::Response cut;
            cut.body = encodeWav (second, 44100.0, 24);
            cut.closeAfterBytes = 5000;
            server.serve ("/cut.wav", cut);

            LoopbackServer::Response redirect;
            redirect.status = 301;
            redirect.location = server.url ("/fast.wav");
            server.serve ("/redirect.wav", redirect);
        }
    };
}

TEST_F (HardeningFixture, AHundredExportsAndAHundredSavesAtOnceAreEachAnsweredOnce)
{
    EditorHarness page;

    // What the first jobs of a process cost once (the libraries' own set-up,
    // an allocator arena for each thread running at once) is not growth:
    // forty jobs at once go first, their files removed.
    for (int i = 0; i < 20; ++i)
    {
        page.send (R"({"type":"export-audio","payload":{"id":"w)" + juce::String (i) + R"(","url":")" + server.url ("/fast.wav") + R"("}})");
        page.send (R"({"type":"save-audio","payload":{"id":"v)" + juce::String (i) + R"(","url":")" + server.url ("/fast.wav") + R"("}})");
    }
    ASSERT_TRUE (page.waitForMessages (40, 60000));
    pumpMessagesFor (200);
    page.scripts.clear();
    home.library().deleteRecursively();
    const auto memoryBefore = residentBytes();

    const juce::StringArray sources { "/fast.wav", "/slow.wav", "/stalled.wav", "/failing.wav", "/cut.wav", "/redirect.wav", "/absent.wav" };
    std::map<juce::String, juce::String> sourceOf;
    std::set<juce::String> takeIds;

    for (int i = 0; i < 100; ++i)
    {
        const auto source = sources[i % sources.size()];
        const auto exportId = "e" + juce::String (i), saveId = "s" + juce::String (i);
        sourceOf[exportId] = sourceOf[saveId] = source;

        const auto take = i % 3 == 0 ? R"(,"take":"shared)" + juce::String (i % 2) + "\"" : juce::String();
        if (take.isNotEmpty())
            takeIds.insert (exportId);
        // Every fourth export is resampled, on threads of its own.
        const auto rate = i % 4 == 1 ? juce::String (R"(,"sampleRate":48000)") : juce::String();
        page.send (R"({"type":"export-audio","payload":{"id":")" + exportId + R"(","filename":"same","url":")" + server.url (source) + "\"" + take + rate + "}}");
        page.send (R"({"type":"save-audio","payload":{"id":")" + saveId + R"(","filename":"same","url":")" + server.url (source) + R"("}})");
    }

    // The stalled transfers end after their 20 s without data.
    const auto allAnswered = page.waitForMessages (200, 120000);
    if (! allAnswered)
    {
        std::set<juce::String> answered;
        for (const auto& script : page.scripts)
            answered.insert (answerOf (script)["payload"]["id"].toString());
        juce::StringArray missing;
        for (const auto& [id, source] : sourceOf)
            if (answered.count (id) == 0)
                missing.add (id + source);
        FAIL() << "unanswered: " << missing.joinIntoString (" ");
    }
    pumpMessagesFor (500);
    ASSERT_EQ (page.scripts.size(), 200);

    std::map<juce::String, int> answersPerId;
    std::set<juce::String> libraryPaths;

    for (const auto& script : page.scripts)
    {
        const auto answer = answerOf (script);
        const auto id = answer["payload"]["id"].toString();
        const auto path = answer["payload"]["path"].toString();
        ++answersPerId[id];

        const auto source = sourceOf[id];
        const auto shouldSucceed = source == "/fast.wav" || source == "/slow.wav" || source == "/redirect.wav";
        // A take superseded by one of its identifier requested later fails.
        if (takeIds.count (id) == 0 || path.isNotEmpty())
        {
            EXPECT_EQ (path.isNotEmpty(), shouldSucceed) << id << " " << source;
        }

        if (path.isEmpty())
            continue;

        // Whole files only, every one of them the full second of audio, at its rate.
        const auto written = readAudioFile (juce::File (path));
        EXPECT_EQ (written.samples.getNumSamples(), (int) written.sampleRate) << path;
        EXPECT_TRUE (written.sampleRate == 44100.0 || written.sampleRate == 48000.0) << path;

        if (! path.contains ("/.takes/"))
        {
            EXPECT_TRUE (libraryPaths.insert (path).second) << "written twice: " << path;
        }
    }

    EXPECT_EQ (answersPerId.size(), (size_t) 200);
    for (const auto& [id, count] : answersPerId)
        EXPECT_EQ (count, 1) << id;

    // Nothing but the reported files (and the two takes) is left behind.
    EXPECT_EQ (home.library().findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), (int) libraryPaths.size());
    EXPECT_EQ (home.library().getChildFile (".takes").findChildFiles (juce::File::findFiles, false).size(), 2);

    page.editor = nullptr;
    if (memoryIsMeasurable)
    {
        EXPECT_LT (residentBytes() - memoryBefore, (juce::int64) 64 << 20);
    }
}

// A child process with address space for only some hundreds of thread stacks
// sends 400 saves to a server that holds every answer back: the saves whose
// thread cannot start are answered too.
TEST_F (HardeningFixture, AFloodOfRequestsBeyondTheThreadsThatCanStartIsAnsweredWhole)
{
    if (! memoryIsMeasurable)
        GTEST_SKIP() << "a sanitizer reserves address space of its own";

    LoopbackServer::Response held;
    held.status = 404;
    held.delayMs = 3000;
    server.serve ("/held.wav", held);
    const auto address = server.url ("/held.wav");

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::mallopt (M_ARENA_MAX, 2);
        const auto threadStack = (rlim_t) 8 << 20;
        rlimit limit {};
        ::getrlimit (RLIMIT_AS, &limit);
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
        rlim_t used = 0;
        for (const auto& line : lines)
            if (line.startsWith ("VmSize:"))
                used = (rlim_t) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
        limit.rlim_cur = used + 250 * threadStack;
        ::setrlimit (RLIMIT_AS, &limit);

        EditorHarness page;
        for (int i = 0; i < 400; ++i)
            page.send (R"({"type":"save-audio","payload":{"id":"s)" + juce::String (i) + R"(","url":")" + address + R"("}})");

        const auto answered = page.waitForMessages (400, 60000);
        pumpMessagesFor (200);
        // Each says why: the server's 404, that no thread could start for it,
        // or (libcurl resolves names on a thread of its own) that its name
        // could not be resolved.
        std::set<juce::String> ids, reasons;
        for (const auto& script : page.scripts)
        {
            ids.insert (answerOf (script)["payload"]["id"].toString());
            reasons.insert (answerOf (script)["payload"]["reason"].toString());
        }
        reasons.erase ("http-status");
        reasons.erase ("too-many-jobs");
        reasons.erase ("unreachable");
        reasons.erase ("out-of-memory");
        for (const auto& reason : reasons)
            std::fprintf (stderr, "an answer failed for another reason: %s\n", reason.toRawUTF8());
        ::_exit (answered && page.scripts.size() == 400 && ids.size() == 400 && reasons.empty() ? 0 : 1);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    EXPECT_LT (server.requestsFor ("/held.wav"), 400) << "every thread started: the test proves nothing";
}

// Bodies without an announced length that never end are copied to disk, not
// held: each job fails when the file system (here a file size limit) stops
// the copy, answered, and nothing is left in the library.
TEST_F (HardeningFixture, EndlessBodiesAtOnceEndAtTheDiskNotInMemory)
{
    LoopbackServer::Response endless;
    endless.endless = true;
    endless.body = encodeWav (constantSignal (2, 44100, 0.25f), 44100.0, 24);
    server.serve ("/endless.wav", endless);

    const auto memoryBefore = residentBytes();
    resetPeakResidentBytes();

    EditorHarness page;
    {
        const FileSizeLimit limit (64 << 20);
        for (const auto* type : { "export-audio", "save-audio", "export-audio", "save-audio" })
            page.send (R"({"type":")" + juce::String (type) + R"(","payload":{"id":"j","url":")" + server.url ("/endless.wav") + R"("}})");

        ASSERT_TRUE (page.waitForMessages (4, 60000));
    }

    for (const auto& script : page.scripts)
    {
        EXPECT_TRUE (answerOf (script)["type"].toString().endsWith ("-failed")) << script;
        EXPECT_EQ (answerOf (script)["payload"]["reason"].toString(), "disk-full") << script;
    }

    EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty());

    if (memoryIsMeasurable)
    {
        EXPECT_LT (bytesInStatus ("VmHWM") - memoryBefore, (juce::int64) 64 << 20);
    }
}

// Two exports and two saves of a long file at once, from a server that
// serves ranges and from one that does not: every one succeeds, and the jobs
// hold a few blocks each, not the file.
TEST_F (HardeningFixture, LongSourcesAtOnceHoldBlocksNotFiles)
{
    const auto length = 44100 * 120;
    const auto body = encodeWav (rampSignal (2, length), 44100.0, 24);
    LoopbackServer::Response ranged;
    ranged.body = body;
    ranged.acceptsRanges = true;
    server.serve ("/ranged.wav", ranged);
    server.serve ("/whole.wav", body);

    const auto memoryBefore = residentBytes();
    resetPeakResidentBytes();
    EditorHarness page;

    for (const auto* path : { "/ranged.wav", "/whole.wav" })
        for (const auto* type : { "export-audio", "save-audio" })
            page.send (R"({"type":")" + juce::String (type) + R"(","payload":{"id":"j","url":")" + server.url (path) + R"("}})");

    ASSERT_TRUE (page.waitForMessages (4, 60000));

    for (const auto& script : page.scripts)
    {
        const auto path = answerOf (script)["payload"]["path"].toString();
        ASSERT_TRUE (path.isNotEmpty()) << script;
        EXPECT_EQ (readAudioFile (juce::File (path)).samples.getNumSamples(), length) << path;
    }

    // Each file is 32 MB; four of them held at once would be far above this.
    if (memoryIsMeasurable)
    {
        EXPECT_LT (bytesInStatus ("VmHWM") - memoryBefore, (juce::int64) 64 << 20);
    }
}

TEST_F (HardeningFixture, AFullDiskFailsTheWriteAndLeavesNoFile)
{
    EditorHarness page;
    {
        const FileSizeLimit limit (32 * 1024);
        page.send (R"({"type":"export-audio","payload":{"id":"e","url":")" + server.url ("/fast.wav") + R"("}})");
        page.send (R"({"type":"export-audio","payload":{"id":"t","take":"full","url":")" + server.url ("/fast.wav") + R"("}})");
        page.send (R"({"type":"save-audio","payload":{"id":"s","url":")" + server.url ("/fast.wav") + R"("}})");
        ASSERT_TRUE (page.waitForMessages (3));
    }

    for (const auto& script : page.scripts)
    {
        EXPECT_TRUE (answerOf (script)["type"].toString().endsWith ("-failed")) << script;
        EXPECT_EQ (answerOf (script)["payload"]["reason"].toString(), "disk-full") << script;
    }

    EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true).isEmpty());
}

TEST_F (HardeningFixture, AProcessKilledWhileWritingLeavesNothingUnderAName)
{
    if (! forkedChildrenMayStartThreads)
        GTEST_SKIP() << "the writing child starts threads after a fork";

    server.serve ("/long.wav", encodeWav (rampSignal (2, 48000 * 180), 48000.0, 24));
    const auto scratchFiles = [this]
    {
        juce::Array<juce::File> found;
        for (const auto& file : home.library().findChildFiles (juce::File::findFiles, true))
            if (file.getFileName().endsWith (".part"))
                found.add (file);
        return found;
    };

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        EditorHarness page;
        page.send (R"({"type":"export-audio","payload":{"id":"k","format":"flac","url":")" + server.url ("/long.wav") + R"("}})");
        page.waitForMessages (1, 60000);
        ::_exit (0);
    }

    // Killed in the middle of its FLAC encode.
    const auto writing = pumpMessagesUntil ([&]
    {
        for (const auto& file : home.library().findChildFiles (juce::File::findFiles, true))
            if (file.getSize() > 0)
                return true;
        return false;
    }, 30000);
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    ASSERT_TRUE (writing);

    for (const auto& file : home.library().findChildFiles (juce::File::findFiles, true))
        EXPECT_TRUE (file.getFileName().startsWith (".") && file.getFileName().endsWith (".part")) << file.getFullPathName();

    // The next job clears the dead process's scratch file away, once it has
    // not changed for a second.
    juce::Thread::sleep (2100);
    EditorHarness page;
    page.send (R"({"type":"export-audio","payload":{"id":"n","url":")" + server.url ("/fast.wav") + R"("}})");
    ASSERT_TRUE (page.waitForMessages (1));
    EXPECT_TRUE (scratchFiles().isEmpty());
    EXPECT_EQ (home.library().findChildFiles (juce::File::findFiles, true).size(), 1);
}

// Asked to stop (the last processor is going away), a job in the middle of a
// long FLAC encode ends within a block, not at the end of the file.
TEST_F (HardeningFixture, AJobAskedToStopInTheMiddleOfAnEncodeEndsPromptly)
{
    server.serve ("/long.wav", encodeWav (rampSignal (2, 48000 * 360), 48000.0, 24));
    EditorHarness page;
    page.send (R"({"type":"export-audio","payload":{"id":"k","format":"flac","url":")" + server.url ("/long.wav") + R"("}})");

    ASSERT_TRUE (pumpMessagesUntil ([this]
    {
        for (const auto& file : home.library().findChildFiles (juce::File::findFiles, true))
            if (file.getSize() > 0)
                return true;
        return false;
    }, 30000));

    const auto started = juce::Time::getMillisecondCounter();
    RunningJobs::waitForAll (100);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 100u + 900u);

    ASSERT_TRUE (page.waitForMessages (1));
    EXPECT_EQ (answerOf (page.scripts[0])["type"].toString(), "audio-export-failed");
    EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true).isEmpty());
}

TEST_F (HardeningFixture, DeletingThePluginWhileJobsRunWaitsForThemSafely)
{
    auto processor = std::make_unique<KeloProcessor>();
    auto editor = std::unique_ptr<KeloEditor> (dynamic_cast<KeloEditor*> (processor->createEditor()));
    juce::StringArray scripts;
    editor->setPageOutput ({ [&scripts] (const juce::String& s) { scripts.add (s); }, {}, {} });

    for (const auto* source : { "/slow.wav", "/stalled.wav", "/fast.wav" })
        editor->handleSendToPlugin ({ juce::var (R"({"type":"export-audio","payload":{"id":"x","url":")" + server.url (source) + R"("}})") }, {});

    editor = nullptr;
    const auto started = juce::Time::getMillisecondCounter();
    processor = nullptr;   // waits for the jobs; the stalled one is asked to stop
    const auto waited = juce::Time::getMillisecondCounter() - started;

    EXPECT_EQ (RunningJobs::count(), 0);
    EXPECT_LT (waited, 10000u);
    pumpMessagesFor (300);
    EXPECT_TRUE (scripts.isEmpty());

    // The finished jobs wrote whole files; the stopped one wrote nothing.
    for (const auto& file : home.library().findChildFiles (juce::File::findFiles, true))
        EXPECT_EQ (readAudioFile (file).samples.getNumSamples(), 44100) << file.getFullPathName();
}

TEST (RunningJobs, AProcessThatExitsAfterAJobEndsNormally)
{
    // A host may exit without deleting the plug-in: a job that has returned
    // but whose thread was never joined must not abort the process then.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            RunningJobs::launch ([] {});
            while (RunningJobs::count() > 0)
                juce::Thread::sleep (1);
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

namespace
{
    // A WAV whose audio bytes never come until released: a read that blocks
    // inside the framework's reader, which never looks at a request to stop.
    class BlockingStream  : public juce::InputStream
    {
    public:
        BlockingStream (juce::MemoryBlock wholeFile, std::atomic<bool>& entered, std::atomic<bool>& released)
            : bytes (std::move (wholeFile)), audioStart (audioStartOf (bytes)), enteredRead (entered), releasedRead (released) {}

        juce::int64 getTotalLength() override      { return (juce::int64) bytes.getSize(); }
        bool isExhausted() override                { return position >= getTotalLength(); }
        juce::int64 getPosition() override         { return position; }
        bool setPosition (juce::int64 p) override  { position = juce::jlimit ((juce::int64) 0, getTotalLength(), p); return true; }

        int read (void* destination, int count) override
        {
            if (position >= audioStart)
            {
                enteredRead = true;
                while (! releasedRead)
                    juce::Thread::sleep (5);
            }

            const auto n = (int) juce::jmin ((juce::int64) count, getTotalLength() - position);
            std::memcpy (destination, static_cast<const char*> (bytes.getData()) + position, (size_t) n);
            position += n;
            return n;
        }

    private:
        static juce::int64 audioStartOf (const juce::MemoryBlock& file)
        {
            juce::MemoryInputStream stream (file, false);
            return parseAudioContainer (stream).audioStart;
        }

        juce::MemoryBlock bytes;
        juce::int64 audioStart = 0, position = 0;
        std::atomic<bool>& enteredRead;
        std::atomic<bool>& releasedRead;
    };
}

// The last processor going away while a job is stuck inside a reader: the
// host waits no longer than the grace and stop periods, the job is left to
// finish on its own, and its answer goes nowhere.
TEST (RunningJobs, AJobStuckInsideAReaderIsLeftBehindAndItsAnswerDropped)
{
    std::atomic<bool> entered { false }, released { false }, returned { false }, answered { false };
    auto processor = std::make_unique<KeloProcessor>();

    ASSERT_TRUE (RunningJobs::launch ([&]
    {
        auto* stream = new BlockingStream (encodeWav (rampSignal (2, 4800), 48000.0, 16), entered, released);
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream, true));
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        readWholeSource (std::move (reader), samples, rate);
        RunningJobs::answer ([&answered] { answered = true; });
        returned = true;
    }));

    ASSERT_TRUE (pumpMessagesUntil ([&entered] { return entered.load(); }, 10000));

    const auto started = juce::Time::getMillisecondCounter();
    processor = nullptr;
    const auto waited = juce::Time::getMillisecondCounter() - started;

    EXPECT_LT (waited, 3000u + 2000u + 1000u);
    EXPECT_EQ (RunningJobs::count(), 0);
    EXPECT_EQ (RunningJobs::leftBehind(), 1);
    EXPECT_FALSE (returned.load());

    released = true;
    ASSERT_TRUE (pumpMessagesUntil ([&returned] { return returned.load() && RunningJobs::leftBehind() == 0; }, 10000));
    pumpMessagesFor (300);
    EXPECT_FALSE (answered.load());
}

// A server that announces a large body and then trickles it holds its own
// job only: other jobs go on meanwhile.
TEST_F (HardeningFixture, ATrickleThatAnnouncesALargeBodyHoldsOnlyItsOwnJob)
{
    LoopbackServer::Response trickle;
    trickle.body.setSize ((size_t) 60 << 20, true);
    trickle.bytesPerSecond = 2048;
    server.serve ("/trickle.wav", trickle);
    server.serve ("/small.wav", encodeWav (rampSignal (2, 48000 * 10), 48000.0, 16));

    EditorHarness page;
    page.send (R"({"type":"export-audio","payload":{"id":"trickle","url":")" + server.url ("/trickle.wav") + R"("}})");
    pumpMessagesFor (1000);
    page.send (R"({"type":"export-audio","payload":{"id":"small","url":")" + server.url ("/small.wav") + R"("}})");

    ASSERT_TRUE (page.waitForMessages (1, 20000));
    EXPECT_EQ (answerOf (page.scripts[0])["payload"]["id"].toString(), "small");
    EXPECT_EQ (answerOf (page.scripts[0])["type"].toString(), "audio-exported");

    RunningJobs::waitForAll (0);   // the trickle is asked to stop
}

namespace
{
    // A few seconds of noise made by sox: sources of some blocks whatever their format.
    juce::MemoryBlock noiseFile (const juce::File& folder, const juce::String& name, double seconds)
    {
        const auto file = folder.getChildFile (name);
        juce::ChildProcess sox;
        juce::MemoryBlock bytes;

        juce::StringArray arguments { "sox", "-D", "-n", "-r", "44100", "-c", "2" };
        arguments.addArray (name.endsWith (".mp3") ? juce::StringArray { "-C", "320" } : juce::StringArray { "-b", "16" });
        arguments.addArray ({ file.getFullPathName(), "synth", juce::String (seconds), "whitenoise", "vol", "0.5" });

        if (sox.start (arguments))
            sox.waitForProcessToFinish (60000);

        file.loadFileAsData (bytes);
        return bytes;
    }
}

// One range request of a source answered wrongly: every job is answered, a
// source cut short, stalled or answered whole fails with no file, a short
// answer's rest is asked for again, and no job is left running. The readers
// of compressed formats ask again and again for what a stream cannot give.
TEST_F (HardeningFixture, ARangeRequestAnsweredWronglyEndsItsJob)
{
    using Fault = LoopbackServer::Response::RangeFault;
    const auto folder = home.getFolder().getChildFile ("sources");
    folder.createDirectory();
    const std::map<juce::String, juce::MemoryBlock> sources {
        { "noise.flac", noiseFile (folder, "noise.flac", 4.0) },
        { "noise.mp3",  noiseFile (folder, "noise.mp3", 10.0) },
        { "ramp.wav",   encodeWav (rampSignal (2, 44100 * 2), 44100.0, 24) },
        { "ramp.aiff",  [] { juce::AiffAudioFormat aiff; return encodeAudio (aiff, rampSignal (2, 44100 * 2), 44100.0, 16); }() },
    };

    struct FaultCase { const char* source; Fault fault; int request; bool succeeds; };
    const FaultCase cases[] = {
        { "noise.flac", Fault::cutShort,  2, false },
        { "noise.flac", Fault::stalled,   2, false },
        { "noise.flac", Fault::wholeBody, 2, false },
        { "noise.flac", Fault::oneByte,   2, true  },
        { "noise.mp3",  Fault::cutShort,  2, false },
        { "noise.mp3",  Fault::stalled,   2, false },
        { "noise.mp3",  Fault::wholeBody, 2, false },
        { "noise.mp3",  Fault::oneByte,   2, true  },
        { "ramp.wav",   Fault::oneByte,   1, true  },
        { "ramp.wav",   Fault::cutShort,  2, false },
        { "ramp.aiff",  Fault::oneByte,   1, true  },
        { "ramp.aiff",  Fault::stalled,   2, false },
    };

    EditorHarness page;
    std::map<juce::String, const FaultCase*> caseOf;

    for (const auto& c : cases)
    {
        ASSERT_GT (sources.at (c.source).getSize(), (size_t) 300000) << c.source;
        LoopbackServer::Response ranged;
        ranged.body = sources.at (c.source);
        ranged.acceptsRanges = true;
        ranged.rangeFault = c.fault;
        ranged.faultyRequest = c.request;

        for (const auto* type : { "export-audio", "save-audio" })
        {
            const auto id = juce::String (type).substring (0, 1) + juce::String (caseOf.size());
            const auto path = "/" + id + "/" + c.source;
            server.serve (path, ranged);
            caseOf[id] = &c;
            page.send (R"({"type":")" + juce::String (type) + R"(","payload":{"id":")" + id + R"(","url":")" + server.url (path) + R"("}})");
        }
    }

    // The stalled transfers end after their 20 s without data.
    if (! page.waitForMessages ((int) caseOf.size(), 60000))
    {
        std::set<juce::String> answered;
        for (const auto& script : page.scripts)
            answered.insert (answerOf (script)["payload"]["id"].toString());
        juce::StringArray missing;
        for (const auto& [id, c] : caseOf)
            if (answered.count (id) == 0)
                missing.add (id + " " + c->source + " fault " + juce::String ((int) c->fault) + " on request " + juce::String (c->request));
        FAIL() << "unanswered: " << missing.joinIntoString (", ");
    }

    for (const auto& script : page.scripts)
    {
        const auto answer = answerOf (script);
        const auto id = answer["payload"]["id"].toString();
        const auto& c = *caseOf.at (id);
        const auto path = answer["payload"]["path"].toString();
        const auto description = id + " " + c.source + " fault " + juce::String ((int) c.fault);

        if (! c.succeeds)
        {
            EXPECT_EQ (answer["type"].toString(), id.startsWith ("e") ? "audio-export-failed" : "audio-save-failed") << description;
            EXPECT_EQ (path, "") << description;
            continue;
        }

        // The whole source, as it decodes from its bytes.
        ASSERT_TRUE (path.isNotEmpty()) << description;
        EXPECT_EQ (readAudioFile (juce::File (path)).samples.getNumSamples(), decodeAudio (sources.at (c.source)).samples.getNumSamples()) << description;
    }

    EXPECT_EQ (RunningJobs::count(), 0);

    int written = 0;
    for (const auto& c : cases)
        written += c.succeeds ? 2 : 0;
    EXPECT_EQ (home.library().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(), written);
}

// A mix holds a bounded number of sources, each with a few blocks of its
// own: a mix of a long list fails at once, without a request, and one at the
// bound holds far less than its sources.
TEST_F (HardeningFixture, AMixIsBoundedWhateverItsLength)
{
    LoopbackServer::Response ranged;
    ranged.body = encodeWav (rampSignal (2, 44100 * 20), 44100.0, 16);   // 3.5 MB
    ranged.acceptsRanges = true;
    server.serve ("/stem.wav", ranged);

    const auto mixOf = [this] (int count)
    {
        juce::StringArray entries;
        for (int i = 0; i < count; ++i)
            entries.add (R"({"url":")" + server.url ("/stem.wav") + "\"}");
        return R"({"type":"export-audio","payload":{"id":"m","mix":[)" + entries.joinIntoString (",") + "]}}";
    };

    {
        EditorHarness page;
        page.send (mixOf (maximumMixSources + 1));
        ASSERT_TRUE (page.waitForMessages (1));
        EXPECT_EQ (answerOf (page.scripts[0])["type"].toString(), "audio-export-failed");
        EXPECT_EQ (answerOf (page.scripts[0])["payload"]["path"].toString(), "");
        EXPECT_EQ (server.requestsFor ("/stem.wav"), 0);
    }

    if (! memoryIsMeasurable || ! forkedChildrenMayStartThreads)
        GTEST_SKIP() << "no figure to compare under a sanitizer";

    // The mix at the bound runs in a child of its own, whose peak is its
    // own; the server answers from this process.
    const auto figure = home.getFolder().getChildFile ("peak.txt");
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        EditorHarness mixing;
        const auto memoryBefore = residentBytes();
        resetPeakResidentBytes();
        mixing.send (mixOf (maximumMixSources));
        const auto answered = mixing.waitForMessages (1);
        const auto grown = bytesInStatus ("VmHWM") - memoryBefore;
        figure.replaceWithText (juce::String (grown));

        const auto path = answered ? answerOf (mixing.scripts[0])["payload"]["path"].toString() : juce::String();
        const auto whole = path.isNotEmpty() && readAudioFile (juce::File (path)).samples.getNumSamples() == 44100 * 20;
        // The sources together are 112 MB, each 3.5 MB.
        ::_exit (! whole ? 1 : grown >= ((juce::int64) 64 << 20) ? 2 : 0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_NE (WEXITSTATUS (status), 1) << "the mix at the bound was not written whole";
    EXPECT_NE (WEXITSTATUS (status), 2) << "the mix's peak grew by " << figure.loadFileAsString() << " bytes";
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
