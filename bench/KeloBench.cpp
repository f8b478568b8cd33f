// Runs one export through the real pipeline (download, decode, render, write)
// and prints its wall time and the process's peak memory. bench/run calls it
// once per measurement, each in a fresh process.
//
// Usage: kelo_bench <chain|chain48|resample|flac|wav16|region:<start>:<end>|save|idle>[+job|+progress] <address of the source>
// ("chain48" is the edit chain written at 48 kHz, "resample" the whole source at 48 kHz.)
//
// "<what>+job" (an export, or "save") runs it as the plug-in does, on a job's
// thread answering through the message loop; "<what>+progress" the same with
// its progress asked for and each message written as the page would get it.

#include "editor/Bridge.h"
#include "network/Download.h"
#include "export/ExportJob.h"
#include "formats/AudioReaders.h"
#include "export/WriteExport.h"
#include "jobs/JobBoard.h"
#include "jobs/RunExport.h"
#include "jobs/SaveJob.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <sys/resource.h>

namespace
{
    juce::String payloadFor (const juce::String& which, const juce::String& address)
    {
        const auto url = juce::JSON::toString (juce::var (address));

        if (which == "chain" || which == "chain48")
            return R"({"id":"bench","url":)" + url + R"(,"edits":{"start":60,"end":540,"reverse":true,"fadeIn":5,"fadeOut":5},)"
                   R"("mono":true,"rate":1.5,"gain":0.8,"bitDepth":24,)"
                   + juce::String (which == "chain48" ? R"("sampleRate":48000,"take":"bench-chain48"})" : R"("take":"bench-chain"})");

        // The whole source at 48 kHz, nothing else changed.
        if (which == "resample")
            return R"({"id":"bench","url":)" + url + R"(,"sampleRate":48000,"bitDepth":24,"take":"bench-resample"})";

        if (which.startsWith ("region:"))
        {
            const auto seconds = juce::StringArray::fromTokens (which.fromFirstOccurrenceOf (":", false, false), ":", {});
            return R"({"id":"bench","url":)" + url + R"(,"edits":{"start":)" + seconds[0] + R"(,"end":)" + seconds[1]
                   + R"(},"bitDepth":24,"take":"bench-region"})";
        }

        if (which == "flac")
            return R"({"id":"bench","url":)" + url + R"(,"format":"flac","bitDepth":24,"take":"bench-flac"})";

        return R"({"id":"bench","url":)" + url + R"(,"bitDepth":16,"take":"bench-wav16"})";
    }
}

namespace
{
    int progressMessages = 0;

    // The job through the plug-in's job board, counting the progress messages it sends.
    juce::String runAsAJob (const ExportJob& job, const SaveRequest* save, bool withProgress)
    {
        juce::ScopedJuceInitialiser_GUI framework;
        JobBoard board;
        juce::String path;

        const auto page = board.addPage ({ [] { return true; },
                                           [] (const JobReport& report) { progressMessages += jobProgressJson (report).isNotEmpty() ? 1 : 0; },
                                           [] (const juce::String&) { juce::MessageManager::getInstance()->stopDispatchLoop(); } });
        const JobBoard::Start start { job.id, withProgress, page, [&path] (const JobResult& result) { path = result.path; return result.path; } };

        if (save != nullptr)
            board.startSave (*save, start);
        else
            board.startExport (job, start);

        juce::MessageManager::getInstance()->runDispatchLoop();
        return path;
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: kelo_bench <chain|chain48|resample|flac|wav16|region:<start>:<end>|save|idle>[+job|+progress] <address>\n");
        return 2;
    }

    // "idle": the program with its formats ready and nothing exported, the
    // memory an export's own is measured against.
    const juce::String asked (argv[1]);
    const auto what = asked.upToFirstOccurrenceOf ("+", false, false);
    const auto asJob = asked.contains ("+");
    const auto idle = what == "idle";
    const auto job = readExportRequest (juce::JSON::parse (payloadFor (what, juce::String::fromUTF8 (argv[2]))));
    const auto started = juce::Time::getMillisecondCounterHiRes();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // "save": the whole source saved into the library, as "save-audio" does.
    const auto save = what == "save";
    const SaveRequest saveRequest { "bench", juce::String::fromUTF8 (argv[2]), "bench-save", {} };
    const auto path = idle  ? juce::String()
                    : asJob ? runAsAJob (job, save ? &saveRequest : nullptr, asked.endsWith ("+progress"))
                    : save  ? saveAudio (saveRequest).path
                            : renderAndWriteExport (job).path;

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);

    std::printf ("seconds=%.3f peak_kb=%ld messages=%d path=%s\n", seconds, usage.ru_maxrss, progressMessages, path.toRawUTF8());
    return path.isEmpty() && ! idle ? 1 : 0;
}
