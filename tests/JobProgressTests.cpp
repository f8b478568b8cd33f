// Progress, cancel and the list of running jobs, against a real loopback
// server that delivers slowly, through editors whose output is recorded.
#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "editor/KeloEditor.h"
#include "jobs/JobBoard.h"
#include "jobs/RunningJobs.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackServer.h"
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"
#include "support/WireLog.h"

#include <thread>

namespace
{
    /** One editor of a shared processor, recording what reaches its page and when. */
    struct RecordedPage
    {
        // Both fields are filled as the script reaches the page output: the time comes from the
        // millisecond counter, so gaps between messages can be measured, and the JSON is already
        // parsed.
        struct Message
        {
            juce::uint32 ms;
            juce::var json;
        };

        // The output callback captures this, so a RecordedPage has to stay at the address where it
        // was built. The tests keep it as a local or behind a unique_ptr and don't copy or move
        // it.
        explicit RecordedPage (KeloProcessor& processor)
            : editor (std::make_unique<KeloEditor> (processor))
        {
            editor->setPageOutput ({ [this] (const juce::String& script)
                                     {
                                         logMessageToPage (script);
                                         const juce::String prefix ("if(window.__onPluginMessage) window.__onPluginMessage(");
                                         // The script ends in a call whose argument is a quoted
                                         // string holding JSON, so it is parsed twice. Cutting the
                                         // prefix and the last two characters, ");", leaves the
                                         // string literal; the brackets turn it into an array,
                                         // since the parser expects an object or array at the top.
                                         // Element 0 is then the message text, which the next line
                                         // parses.
                                         const auto text = juce::JSON::parse ("[" + script.fromFirstOccurrenceOf (prefix, false, false).dropLastCharacters (2) + "]")[0];
                                         messages.push_back ({ juce::Time::getMillisecondCounter(), juce::JSON::parse (text.toString()) });
                                     },
                                     [] (const juce::File&) {}, {} });
        }

        // Enters the editor where its page would, on the calling thread and with the completion
        // reply ignored. Results are read from messages instead.
        void send (const juce::String& jsonText)
        {
            editor->handleSendToPlugin ({ juce::var (jsonText) }, [] (const juce::var&) {});
        }

        // Ids are compared as text, so a job sent with the number 7 is found under "7". A listing
        // keeps its ids inside the jobs array, not directly in the payload, and so doesn't match.
        // The result holds copies in order of arrival, which stay valid while more messages come
        // in.
        std::vector<Message> about (const juce::String& id) const
        {
            std::vector<Message> found;
            for (const auto& m : messages)
                if (m.json["payload"]["id"].toString() == id)
                    found.push_back (m);
            return found;
        }

        // Success and failure both count as final. A "jobs" listing would too, which is why
        // answerFor excludes that type by name.
        static bool isFinal (const juce::var& message)   { return message["type"].toString() != "job-progress"; }

        // Gives the first answer, or null while the job has none. The pointer leads into messages,
        // so it must not be kept across a pump or send: a new message may move the vector's
        // storage.
        const Message* answerFor (const juce::String& id) const
        {
            for (const auto& m : messages)
                if (m.json["payload"]["id"].toString() == id && isFinal (m.json) && m.json["type"].toString() != "jobs")
                    return &m;
            return nullptr;
        }

        bool waitForAnswer (const juce::String& id, int timeoutMs = 60000)
        {
            return pumpMessagesUntil ([this, id] { return answerFor (id) != nullptr; }, timeoutMs);
        }

        // Also stops once the job has answered, so that a stage that was missed doesn't cost the
        // full timeout. A true result therefore doesn't prove that the stage was seen; the caller
        // has to check that answerFor is still null.
        bool waitForProgress (const juce::String& id, const juce::String& stage, int timeoutMs = 30000)
        {
            return pumpMessagesUntil ([this, id, stage]
            {
                for (const auto& m : about (id))
                    if (m.json["type"].toString() == "job-progress" && m.json["payload"]["stage"].toString() == stage)
                        return true;
                return answerFor (id) != nullptr;
            }, timeoutMs);
        }

        // Searches from the newest message back, so a repeated listing gives the latest one. As
        // with answerFor, the pointer lasts until the next message is recorded.
        const juce::var* lastOfType (const juce::String& type) const
        {
            for (auto m = messages.rbegin(); m != messages.rend(); ++m)
                if (m->json["type"].toString() == type)
                    return &m->json;
            return nullptr;
        }

        std::unique_ptr<KeloEditor> editor;
        std::vector<Message> messages;
    };

    // The members go in as raw JSON without braces, so callers do their own quoting. With
    // "cancel-job" and "id":"c1" the result is {"type":"cancel-job","payload":{"id":"c1"}}.
    juce::String request (const juce::String& type, const juce::String& members)
    {
        return R"({"type":")" + type + R"(","payload":{)" + members + "}}";
    }

    juce::String quoted (const juce::String& text)  { return juce::JSON::toString (text); }

    /** Every regular file under a folder, hidden ones too. */
    juce::StringArray filesUnder (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            names.add (entry.getFile().getRelativePathFrom (folder));
        return names;
    }

    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse, so the home and the server exist before the processor and outlast it. Pages are
    // locals of the tests and are gone before the processor is.
    struct BridgeJobs  : public ::testing::Test
    {
        TemporaryHome home;
        LoopbackServer server;
        KeloProcessor processor;

        // Five seconds of 16-bit stereo: 882 KB, sent in about three seconds.
        const juce::MemoryBlock wav = encodeWav (rampSignal (2, 5 * 44100), 44100.0, 16);

        void SetUp() override
        {
            // A tenth of a second of audio with no rate set, for jobs meant to end well before the
            // first progress report is due.
            server.serve ("/fast.wav", encodeWav (rampSignal (2, 4410), 44100.0, 16));

            // The three slow sources are each copied from the one before with one property
            // changed. The last therefore neither accepts ranges nor tells its length, but all
            // have the same bytes and the same rate.
            LoopbackServer::Response slowRanges;
            slowRanges.body = wav;
            slowRanges.acceptsRanges = true;
            slowRanges.bytesPerSecond = 300 * 1024;
            server.serve ("/slow.wav", slowRanges);

            LoopbackServer::Response slowWhole = slowRanges;
            slowWhole.acceptsRanges = false;
            server.serve ("/slow-whole.wav", slowWhole);

            LoopbackServer::Response slowUntold = slowWhole;
            slowUntold.tellsLength = false;
            server.serve ("/slow-untold.wav", slowUntold);
        }

        // The result is already a JSON string with its quotes, ready to follow "url": in a
        // request.
        juce::String url (const char* path) const  { return quoted (server.url (path)); }
    };
}

TEST (BridgeJobTable, DecidesWhoHearsOfEachJob)
{
    const auto job = [] (juce::uint64 number, juce::String id, int page, bool progress, juce::uint32 started)
    {
        RunningJob j;
        j.number = number; j.id = std::move (id); j.page = page; j.reportsProgress = progress; j.startedMs = started;
        return j;
    };

    // One byte over the limit, as "x" takes a single byte: the shortest id that must be kept out
    // of reports and listings.
    const juce::String longId = juce::String::repeatedString ("x", maximumReportedIdBytes + 1);
    JobTable table;
    table = withJob (std::move (table), job (1, "a", 1, true, 1000));
    table = withJob (std::move (table), job (2, "b", 1, false, 1000));
    table = withJob (std::move (table), job (3, "a", 2, false, 1500));
    // Asks for progress and started at 0, so by age it would be due in each check below. Its
    // absence there can come from nothing but the length of its id.
    table = withJob (std::move (table), job (4, longId, 1, true, 0));

    EXPECT_EQ (jobsNamed (table, "a"), (std::vector<juce::uint64> { 1, 3 })) << "one id may name several jobs";
    EXPECT_TRUE (jobsNamed (table, "").empty());
    EXPECT_TRUE (jobsNamed (table, "c").empty());

    // At 1999 job 1 is 999 ms old, one short of the second it has to wait; at 2000 it is due. Job
    // 2 is just as old but never asked for progress.
    EXPECT_TRUE (progressDue (table, 1999).empty()) << "nothing in the first second, and never for a long id";
    EXPECT_EQ (progressDue (table, 2000), (std::vector<juce::uint64> { 1 }));
    EXPECT_EQ (jobsHeardBy (table, 1), (std::vector<juce::uint64> { 1, 2 }));

    // The new page takes over jobs from both page 1 and page 2, and they report from then on
    // whether or not they had asked. That is why jobs 2 and 3 turn up at 2500, when job 3 is
    // exactly 1000 ms old.
    table = takenOverBy (std::move (table), 7);
    EXPECT_EQ (jobsHeardBy (table, 7), (std::vector<juce::uint64> { 1, 2, 3 })) << "a long id is never listed";
    EXPECT_EQ (findJob (table, 4)->page, 1) << "and its answer stays with its page";
    EXPECT_EQ (progressDue (table, 2500), (std::vector<juce::uint64> { 1, 2, 3 }));
    EXPECT_TRUE (anyReportsProgress (table));

    // Leaves job 4 alone in the table. It still has reportsProgress set, so the last check shows
    // that the flag isn't enough when the id is too long.
    table = withoutJob (std::move (table), 1);
    table = withoutJob (std::move (table), 2);
    table = withoutJob (std::move (table), 3);
    EXPECT_EQ (findJob (table, 1), nullptr);
    EXPECT_FALSE (anyReportsProgress (table)) << "nothing ticks for a job that is never reported";
}

TEST (BridgeJobTable, CountsAgeAcrossTheCounterWrapping)
{
    RunningJob j;
    // The start lies 256 ms before the 32-bit counter wraps. At 0xffffff10 the job is 16 ms old;
    // at 0x400 it is 1024 + 256 = 1280 ms old. Age has to be an unsigned difference: start + 1000
    // wraps to 0x2e8, and comparing the time with that would report the job after 16 ms.
    j.number = 1; j.id = "w"; j.reportsProgress = true; j.startedMs = 0xffffff00u;
    const auto table = withJob ({}, j);
    EXPECT_TRUE (progressDue (table, 0xffffff10u).empty());
    EXPECT_EQ (progressDue (table, 0x00000400u).size(), 1u);
}

TEST (BridgeJobTable, WritesProgressAndListingsOnOneLine)
{
    // The quote in the id shows that ids are escaped. In the other report, the total of -1 stands
    // for unknown and has to be written as null, not as a number.
    const JobReport known { "a\"b", JobKind::save, { JobProgress::Stage::download, 10, 882044 } };
    const JobReport unknown { "e", JobKind::audioExport, { JobProgress::Stage::render, 0, -1 } };

    EXPECT_EQ (jobProgressJson (known), R"({"type": "job-progress", "payload": {"id": "a\"b", "stage": "download", "done": 10, "total": 882044}})");
    EXPECT_EQ (jobProgressJson (unknown), R"({"type": "job-progress", "payload": {"id": "e", "stage": "render", "done": 0, "total": null}})");
    EXPECT_EQ (jobListJson ({}), R"({"type": "jobs", "payload": {"jobs": []}})");
    EXPECT_EQ (jobListJson ({ known, unknown }),
               R"({"type": "jobs", "payload": {"jobs": [{"id": "a\"b", "kind": "save", "stage": "download", "done": 10, "total": 882044}, )"
               R"({"id": "e", "kind": "export", "stage": "render", "done": 0, "total": null}]}})");
    EXPECT_EQ (saveAnswerJson ("s", "", { FailureReason::cancelled }), R"({"type": "audio-save-failed", "payload": {"id": "s", "path": "", "reason": "cancelled"}})");
    EXPECT_EQ (exportAnswerJson ("e", "", "t", { FailureReason::cancelled }), R"({"type": "audio-export-failed", "payload": {"id": "e", "take": "t", "path": "", "reason": "cancelled"}})");
}

TEST_F (BridgeJobs, ReportsProgressOfASlowJobEverySecondAndAnswersLast)
{
    RecordedPage page (processor);
    // Taken before the first request, so it is no later than the start of any job. A report that
    // comes at least 1000 ms after its job began thus also passes the check against this time.
    const auto sent = juce::Time::getMillisecondCounter();
    page.send (request ("save-audio", R"("id":"slow","progress":true,"url":)" + url ("/slow.wav")));
    page.send (request ("save-audio", R"("id":"quiet","url":)" + url ("/slow.wav")));
    page.send (request ("export-audio", R"("id":"quick","progress":true,"url":)" + url ("/fast.wav")));
    page.send (request ("save-audio", R"("id":"untold","progress":true,"url":)" + url ("/slow-untold.wav")));
    ASSERT_TRUE (page.waitForAnswer ("slow"));
    ASSERT_TRUE (page.waitForAnswer ("untold"));
    ASSERT_TRUE (page.waitForAnswer ("quiet"));
    ASSERT_TRUE (page.waitForAnswer ("quick"));
    // Keeps listening after the last answer, so that a progress message sent too late is recorded
    // and breaks the checks that the answer is the last message.
    pumpMessagesFor (1200);

    const auto slow = page.about ("slow");
    // Two reports and the answer: at 300 KB a second the download alone takes about 2.9 seconds,
    // enough for reports after one and two seconds.
    ASSERT_GE (slow.size(), 3u);
    EXPECT_EQ (slow.back().json["type"].toString(), "audio-saved") << "the answer comes last, unchanged";
    EXPECT_EQ (slow.back().json["payload"].getDynamicObject()->getProperties().size(), 2);

    auto previous = sent;
    juce::int64 lastDone = -1;
    juce::String lastStage = "download";

    // Stops before the last element, which is the answer. Writing it as i + 1 < size avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < slow.size(); ++i)
    {
        const auto& p = slow[i].json["payload"];
        EXPECT_EQ (slow[i].json["type"].toString(), "job-progress");
        EXPECT_GE (slow[i].ms - sent, 1000u) << "none in the first second";
        // The first report may take up to two seconds, the silent first one and then up to a
        // second until the next report. Later gaps get one second and 200 ms of slack.
        EXPECT_LE (slow[i].ms - previous, i == 0 ? 2000u : 1200u) << "at least one a second";

        const auto stage = p["stage"].toString();
        EXPECT_TRUE (stage == "download" || stage == "write") << stage;
        const auto done = (juce::int64) p["done"];
        // The count starts again in a new stage and changes its unit, from 882044 bytes to 220500
        // frames, so it is compared just with the report before it in the same stage.
        if (stage == lastStage)
        {
            EXPECT_GE (done, lastDone);
        }
        if (stage == "download")
            EXPECT_EQ ((juce::int64) p["total"], (juce::int64) wav.getSize()) << "the source's size, as the server tells it";
        else
            EXPECT_EQ ((juce::int64) p["total"], 5 * 44100) << "frames to write";
        lastStage = stage;
        lastDone = done;
        previous = slow[i].ms;
    }

    EXPECT_LT (slow.back().ms - previous, 1200u);
    const auto seconds = (slow.back().ms - sent) / 1000.0;
    EXPECT_LE ((double) slow.size() - 1, 3.0 * seconds) << "at most a few a second";
    // A server that tells no length: the download's total is not known.
    const auto untold = page.about ("untold");
    ASSERT_GE (untold.size(), 2u);
    EXPECT_EQ (untold.back().json["type"].toString(), "audio-saved");
    const auto& firstReport = untold.front().json["payload"];
    EXPECT_EQ (firstReport["stage"].toString(), "download");
    // JSON null is parsed to a void var. A total of 0 or -1 would be a number and fail here.
    EXPECT_TRUE (firstReport["total"].isVoid()) << juce::JSON::toString (firstReport);
    EXPECT_GT ((juce::int64) firstReport["done"], 0);

    EXPECT_EQ (page.about ("quiet").size(), 1u) << "a job that did not ask hears nothing new";
    EXPECT_EQ (page.about ("quick").size(), 1u) << "a job that ends within a second reports nothing";
}

namespace
{
    // One row of the cancel test: the stage to wait for before cancelling, the request that gets a
    // job there, and the type of the failure answer expected.
    struct CancelCase
    {
        const char* stage;
        const char* type;
        const char* members;    // after "id" and "progress"
        const char* path;
        const char* failure;
    };
}

// Each stage a job spends its time in, cancelled there: the job stops, its
// partial and scratch files go, a take it would have replaced stays as it
// was, and it answers once, with the reason.
TEST_F (BridgeJobs, CancelsAJobInEachStageLeavingNothingBehind)
{
    // The source decides where an export spends its time: the one without ranges holds it in
    // download, while the one that accepts them lets it be caught in render. The save row sends a
    // filename, so a file of that name left in the library would show up in the listing below.
    const CancelCase cases[] = {
        { "download", "export-audio", R"("take":"kept")",                    "/slow-whole.wav", "audio-export-failed" },
        { "render",   "export-audio", R"("take":"kept")",                    "/slow.wav",       "audio-export-failed" },
        { "render",   "export-audio", R"("take":"kept","format":"flac")",    "/slow.wav",       "audio-export-failed" },   // encoding FLAC
        { "write",    "save-audio",   R"("filename":"saved")",               "/slow.wav",       "audio-save-failed" },
    };

    const auto takes = home.library().getChildFile (".takes");
    ASSERT_TRUE (takes.createDirectory());
    // Both formats are put in place because the FLAC row would replace kept.flac and the other
    // exports kept.wav. Plain text is enough, as the files are just compared and not decoded.
    for (const auto* name : { "kept.wav", "kept.flac" })
        ASSERT_TRUE (takes.getChildFile (name).replaceWithText ("the take before"));

    RecordedPage page (processor);
    int n = 0;

    for (const auto& c : cases)
    {
        const auto id = juce::String ("c") + juce::String (++n);
        page.send (request (c.type, R"("id":")" + id + R"(","progress":true,"url":)" + url (c.path) + "," + c.members));
        ASSERT_TRUE (page.waitForProgress (id, c.stage)) << c.stage;
        // Needed because waitForProgress returns true for a finished job as well; without it a job
        // that ended early would be cancelled too late and fail further down with a less clear
        // message.
        ASSERT_EQ (page.answerFor (id), nullptr) << c.stage << ": ended before it could be cancelled";

        page.send (request ("cancel-job", R"("id":")" + id + "\""));
        ASSERT_TRUE (page.waitForAnswer (id, 10000)) << c.stage;
        // Gives a second answer time to arrive before the final messages are counted.
        pumpMessagesFor (1000);

        const auto heard = page.about (id);
        const auto& answer = heard.back().json;
        EXPECT_EQ (answer["type"].toString(), c.failure) << c.stage;
        EXPECT_EQ (answer["payload"]["reason"].toString(), "cancelled") << c.stage;
        EXPECT_EQ (answer["payload"]["path"].toString(), "") << c.stage;
        EXPECT_EQ (std::count_if (heard.begin(), heard.end(), [] (const auto& m) { return RecordedPage::isFinal (m.json); }), 1) << c.stage;

        // Directory order isn't fixed, so the names are sorted before they are compared as one
        // string. Listing the whole library also catches partial and scratch files whose names the
        // test doesn't know.
        auto left = filesUnder (home.library());
        left.sort (false);
        EXPECT_EQ (left.joinIntoString (","), ".takes/kept.flac,.takes/kept.wav") << c.stage;
        for (const auto* name : { "kept.wav", "kept.flac" })
            EXPECT_EQ (takes.getChildFile (name).loadFileAsString(), "the take before") << c.stage;
    }

    EXPECT_EQ (processor.getJobs().runningCount(), 0);
}

// A cancel that meets the job's end: one answer, and the file either whole
// under its path or not there at all.
TEST_F (BridgeJobs, CancelRacingTheEndAnswersOnceWithTheFileWholeOrAbsent)
{
    RecordedPage page (processor);
    constexpr int jobs = 24;

    for (int i = 0; i < jobs; ++i)
    {
        const auto id = "r" + juce::String (i);
        page.send (request ("export-audio", R"("id":")" + id + R"(","take":"race)" + juce::String (i) + R"(","url":)" + url ("/fast.wav")));
        // The delay grows from 0 to 23 * 150 = 3450 microseconds, so the cancels land at different
        // points of a job. The thread sleeps without pumping, and each job has its own take name,
        // so the jobs can't overwrite each other's files.
        std::this_thread::sleep_for (std::chrono::microseconds (150 * i));   // from before its first step to after its end
        page.send (request ("cancel-job", R"("id":")" + id + "\""));
    }

    ASSERT_TRUE (pumpMessagesUntil ([&] { for (int i = 0; i < jobs; ++i) if (page.answerFor ("r" + juce::String (i)) == nullptr) return false; return true; }));
    pumpMessagesFor (500);

    for (int i = 0; i < jobs; ++i)
    {
        const auto id = "r" + juce::String (i);
        const auto heard = page.about (id);
        // No progress was asked for, so a single message means a single answer: neither a success
        // followed by a cancel nor the reverse.
        ASSERT_EQ (heard.size(), 1u) << id;
        const auto& answer = heard[0].json;
        const auto take = home.library().getChildFile (".takes/race" + juce::String (i) + ".wav");

        if (answer["type"].toString() == "take-ready")
        {
            EXPECT_EQ (juce::File (answer["payload"]["path"].toString()), take);
            // The full 4410 frames must be readable, which a take cut short by the cancel would
            // not give.
            EXPECT_EQ (readAudioFile (take).samples.getNumSamples(), 4410) << id;
            EXPECT_FALSE (answer["payload"].hasProperty ("reason"));
        }
        else
        {
            EXPECT_EQ (answer["type"].toString(), "audio-export-failed") << id;
            EXPECT_EQ (answer["payload"]["reason"].toString(), "cancelled") << id;
            EXPECT_FALSE (take.exists()) << id;
        }
    }

    // Printed and not checked, since how many cancels win depends on the speed of the machine. A
    // payload with a reason marks a job that was cancelled.
    std::cout << "[          ] cancelled in time: " << std::count_if (page.messages.begin(), page.messages.end(), [] (const auto& m) { return m.json["payload"].hasProperty ("reason"); })
              << " of " << jobs << std::endl;

    // Nothing but whole takes is left: no scratch file.
    for (const auto& name : filesUnder (home.library()))
        EXPECT_TRUE (name.startsWith (".takes/race") && name.endsWith (".wav")) << name;
}

// The editor that started two jobs closes; a new editor of the same plug-in
// asks what runs, is told, and hears their progress and answers. Another new
// editor that does not ask hears nothing, as before.
TEST_F (BridgeJobs, ANewEditorThatAsksIsToldOfRunningJobsAndHearsTheirAnswers)
{
    // Held by pointer so that this editor can be closed while its jobs run on in the processor,
    // which the later editors share.
    auto first = std::make_unique<RecordedPage> (processor);
    first->send (request ("save-audio", R"("id":"s","url":)" + url ("/slow.wav")));
    first->send (request ("export-audio", R"("id":"e","url":)" + url ("/slow.wav")));
    // Long enough for the jobs to get going, and far shorter than the roughly 2.9 seconds their
    // source needs, so both still run when the editor closes.
    pumpMessagesFor (300);
    first = nullptr;

    // Opened before the asking page, so that merely being the next editor isn't what brings it the
    // messages.
    RecordedPage silent (processor);
    RecordedPage asking (processor);
    asking.send (R"({"type":"list-jobs","payload":{"x":[1,2,3]}})");

    // Read without pumping, because the listing is recorded before send returns. The pointer leads
    // into messages, so it is used up before the waits below add more.
    const auto* listing = asking.lastOfType ("jobs");
    ASSERT_NE (listing, nullptr);
    const auto* jobs = (*listing)["payload"]["jobs"].getArray();
    ASSERT_NE (jobs, nullptr);
    ASSERT_EQ (jobs->size(), 2);
    EXPECT_EQ ((*jobs)[0]["id"].toString(), "s");
    EXPECT_EQ ((*jobs)[0]["kind"].toString(), "save");
    EXPECT_EQ ((*jobs)[1]["id"].toString(), "e");
    EXPECT_EQ ((*jobs)[1]["kind"].toString(), "export");
    for (const auto& job : *jobs)
        EXPECT_TRUE (job.hasProperty ("stage") && job.hasProperty ("done") && job.hasProperty ("total"));

    ASSERT_TRUE (asking.waitForAnswer ("s"));
    ASSERT_TRUE (asking.waitForAnswer ("e"));
    EXPECT_EQ (asking.answerFor ("s")->json["type"].toString(), "audio-saved");
    EXPECT_EQ (asking.answerFor ("e")->json["type"].toString(), "audio-exported");
    // Neither request asked for progress, so these reports come from having asked for the list, as
    // takenOverBy does in the table test.
    EXPECT_GE (asking.about ("s").size(), 2u) << "its progress too";
    EXPECT_TRUE (RecordedPage::isFinal (asking.about ("s").back().json));

    pumpMessagesFor (800);
    EXPECT_TRUE (silent.messages.empty());

    asking.send (R"({"type":"list-jobs"})");
    EXPECT_EQ (juce::JSON::toString ((*asking.lastOfType ("jobs"))["payload"], true), R"({"jobs": []})");
}

// Ids as hostile pages send them: every running job of a duplicated id is
// cancelled; ids that are numbers are their text; objects, arrays, empty
// and unknown ids cancel nothing; an id too long to repeat runs and
// answers, but is neither reported on nor listed.
TEST_F (BridgeJobs, TakesHostileIdsInItsStride)
{
    RecordedPage page (processor);
    const auto longId = juce::String::repeatedString ("y", 200000);

    page.send (request ("save-audio", R"("id":"dup","progress":true,"url":)" + url ("/slow.wav")));
    page.send (request ("export-audio", R"("id":"dup","progress":true,"url":)" + url ("/slow.wav")));
    page.send (request ("export-audio", R"("id":7,"url":)" + url ("/slow.wav")));
    page.send (request ("export-audio", R"("id":"keep","url":)" + url ("/slow.wav")));
    page.send (request ("save-audio", R"("id":")" + longId + R"(","progress":true,"url":)" + url ("/slow.wav")));
    // Past the first second, so a report for the long id would have had time to appear, yet well
    // within the slow download, so the jobs are still there to be listed.
    pumpMessagesFor (1500);

    // Most of these would hit "keep" if ids were dug out of objects and arrays, types compared
    // without case, or ids matched by their beginning. The job must survive them all and export
    // normally.
    for (const auto* hostile : { R"({"type":"cancel-job","payload":{"id":{"id":"keep"}}})", R"({"type":"cancel-job","payload":{"id":["keep"]}})",
                                 R"({"type":"cancel-job","payload":{"id":""}})", R"({"type":"cancel-job","payload":"keep"})",
                                 R"({"type":"cancel-job"})", R"({"type":"cancel-job","payload":{"id":"nobody"}})",
                                 R"({"type":"Cancel-Job","payload":{"id":"keep"}})", R"({"type":"cancel-job","payload":{"id":"kee"}})" })
        page.send (hostile);

    // Asked after those cancels and before the real ones, so the list shows that the four
    // short-named jobs still run, in the order they were started and with the duplicate id twice.
    page.send (R"({"type":"list-jobs"})");
    const auto* jobs = (*page.lastOfType ("jobs"))["payload"]["jobs"].getArray();
    ASSERT_NE (jobs, nullptr);
    juce::StringArray listed;
    for (const auto& job : *jobs)
        listed.add (job["id"].toString());
    EXPECT_EQ (listed.joinIntoString (","), "dup,dup,7,keep");

    page.send (R"({"type":"cancel-job","payload":{"id":"dup"}})");
    page.send (R"({"type":"cancel-job","payload":{"id":7}})");

    ASSERT_TRUE (page.waitForAnswer ("keep"));
    ASSERT_TRUE (page.waitForAnswer (longId));
    pumpMessagesFor (800);

    std::vector<juce::var> dupAnswers;
    for (const auto& m : page.about ("dup"))
        if (RecordedPage::isFinal (m.json))
            dupAnswers.push_back (m.json);
    // One cancel was sent for the shared id, yet the save and the export each owe an answer of
    // their own.
    ASSERT_EQ (dupAnswers.size(), 2u);
    for (const auto& a : dupAnswers)
        EXPECT_EQ (a["payload"]["reason"].toString(), "cancelled");

    EXPECT_EQ (page.answerFor ("7")->json["payload"]["reason"].toString(), "cancelled");
    EXPECT_EQ (page.answerFor ("keep")->json["type"].toString(), "audio-exported");
    EXPECT_EQ (page.answerFor (longId)->json["type"].toString(), "audio-saved");
    EXPECT_EQ (page.about (longId).size(), 1u) << "no progress repeats an id that long";
    EXPECT_EQ (processor.getJobs().runningCount(), 0);
}

// A cancel that comes after the job has ended on its own, while its answer is
// still on its way to the message thread, changes nothing: the answer tells
// how the job really ended.
TEST_F (BridgeJobs, ACancelAfterTheJobEndedLeavesItsAnswerAsItWas)
{
    LoopbackServer::Response missing;
    missing.status = 404;
    server.serve ("/missing.wav", missing);

    // An empty reason stands for an answer without one: a missing property reads as a void var,
    // whose text is empty.
    const struct { const char* id; const char* path; const char* answer; const char* reason; } cases[] = {
        { "failed", "/missing.wav", "audio-save-failed", "http-status" },
        { "saved",  "/fast.wav",    "audio-saved",       "" },
    };

    RecordedPage page (processor);

    for (const auto& c : cases)
    {
        page.send (request ("save-audio", R"("id":")" + juce::String (c.id) + R"(","progress":true,"url":)" + url (c.path)));

        // Not a message is handled until the job's thread has returned.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        // Sleeping instead of pumping keeps the answer queued while the job's thread finishes. The
        // deadline stops a stuck job from hanging the test.
        while (RunningJobs::count() > 0 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_EQ (RunningJobs::count(), 0) << c.id;
        // Confirms that the cancel falls in the gap between the end of the job and the delivery of
        // its answer. The request below is handled directly on this thread, ahead of that queued
        // answer.
        ASSERT_EQ (page.answerFor (c.id), nullptr) << c.id;

        page.send (request ("cancel-job", R"("id":")" + juce::String (c.id) + "\""));
        ASSERT_TRUE (page.waitForAnswer (c.id, 10000)) << c.id;

        const auto& answer = page.answerFor (c.id)->json;
        EXPECT_EQ (answer["type"].toString(), c.answer) << c.id;
        EXPECT_EQ (answer["payload"]["reason"].toString(), c.reason) << juce::JSON::toString (answer, true);
    }
}
