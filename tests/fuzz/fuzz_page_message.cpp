// The text a page hands to "sendToPlugin", through everything that reads it
// without side effects: the guarded JSON parser, the message's type and
// payload, and every request reader. Run with a -max_len that reaches nesting
// deeper than the parser's stack could take.
#include "editor/Bridge.h"
#include "editor/HostActions.h"
#include "export/ExportJob.h"
#include "formats/Metadata.h"
#include "jobs/SaveJob.h"
#include "webview/JsonText.h"
#include "webview/PageShim.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto message = parsePageJson (text);

    // The same text as the framework's event around a call: always completable.
    const auto call = readNativeCall (text);
    juce::ignoreUnused (completionScript (call.resultId, {}));

    // Why it would be refused, and the refusal a page that asked would get.
    const auto refusal = refusalJson (message.getProperty ("type", {}).toString(), jobIdOf (message.getProperty ("payload", {})),
                                      refusalReason (message));
    if (parsePageJson ("[" + quoteAsJsonString (refusal) + "]")[0].toString() != refusal)
        __builtin_trap();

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
    if (parsePageJson ("[" + quoteAsJsonString (answer) + "]")[0].toString() != answer)
        __builtin_trap();

    juce::ignoreUnused (type, script);
    return 0;
}
