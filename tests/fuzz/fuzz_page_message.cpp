// The text a page hands to "sendToPlugin", through everything that reads it
// without side effects: the JSON parser, the message's type and payload, and
// every request reader.
#include "editor/Bridge.h"
#include "editor/HostActions.h"
#include "export/ExportJob.h"
#include "export/Metadata.h"
#include "library/SaveJob.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto message = juce::JSON::parse (text);

    if (! message.isObject())
        return 0;

    const auto type = message.getProperty ("type", {}).toString();
    const auto payload = message.getProperty ("payload", {});
    const auto member = [&payload] (const char* name) { return payload.getProperty (name, {}).toString(); };

    const auto job = readExportRequest (payload);
    const auto metadata = buildMetadata (payload);
    const auto save = readSaveRequest (member ("id"), member ("url"), member ("filename"), metadata);
    const auto address = chooseAddressToOpen (payload);

    // The answers that would go back carry these values: their wire form must
    // survive any of them.
    const auto answer = exportAnswerJson (job.id, job.filename + address + save.name, job.take);
    const auto script = pageScriptFor (answer);
    if (juce::JSON::parse ("[" + quoteAsJsonString (answer) + "]")[0].toString() != answer)
        __builtin_trap();

    juce::ignoreUnused (type, script);
    return 0;
}
