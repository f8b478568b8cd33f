// Runs one export through the real pipeline (download, decode, render, write)
// and prints its wall time and the process's peak memory. bench/run calls it
// once per measurement, each in a fresh process.
//
// Usage: kelo_bench <chain|flac|wav16|region:<start>:<end>|save|idle> <address of the source>

#include "export/Download.h"
#include "export/ExportJob.h"
#include "export/AudioReaders.h"
#include "export/WriteExport.h"
#include "jobs/RunExport.h"
#include "jobs/SaveJob.h"

#include <cstdio>
#include <sys/resource.h>

namespace
{
    juce::String payloadFor (const juce::String& which, const juce::String& address)
    {
        const auto url = juce::JSON::toString (juce::var (address));

        if (which == "chain")
            return R"({"id":"bench","url":)" + url + R"(,"edits":{"start":60,"end":540,"reverse":true,"fadeIn":5,"fadeOut":5},)"
                   R"("mono":true,"rate":1.5,"gain":0.8,"bitDepth":24,"take":"bench-chain"})";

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

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: kelo_bench <chain|flac|wav16|region:<start>:<end>|save|idle> <address>\n");
        return 2;
    }

    // "idle": the program with its formats ready and nothing exported, the
    // memory an export's own is measured against.
    const auto idle = juce::String (argv[1]) == "idle";
    const auto job = readExportRequest (juce::JSON::parse (payloadFor (argv[1], juce::String::fromUTF8 (argv[2]))));
    const auto started = juce::Time::getMillisecondCounterHiRes();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // "save": the whole source saved into the library, as "save-audio" does.
    const auto save = juce::String (argv[1]) == "save";
    const auto path = idle ? juce::String()
                    : save ? saveAudio ({ "bench", juce::String::fromUTF8 (argv[2]), "bench-save", {} })
                           : renderAndWriteExport (job);

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);

    std::printf ("seconds=%.3f peak_kb=%ld path=%s\n", seconds, usage.ru_maxrss, path.toRawUTF8());
    return path.isEmpty() && ! idle ? 1 : 0;
}
