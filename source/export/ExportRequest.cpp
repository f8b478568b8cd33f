#include "export/ExportJob.h"
#include "formats/Metadata.h"
#include "network/AcceptedAddress.h"
#include "library/LibraryNames.h"

namespace
{
    // A number from the page; text that is no number, and the infinities a
    // huge JSON number turns into, read as the default.
    double numberMember (const juce::var& object, const char* name, double fallback)
    {
        const auto value = object.getProperty (name, fallback);
        const auto number = value.isString() ? value.toString().getDoubleValue() : static_cast<double> (value);
        return std::isfinite (number) ? number : fallback;
    }

    // A member as the text it is; an object or an array is none (the
    // framework's text of an object is its address).
    juce::String textMember (const juce::var& object, const char* name)
    {
        const auto value = object.getProperty (name, {});
        return value.isObject() || value.isArray() ? juce::String() : value.toString();
    }

    // Text that is a decimal number and nothing else: "48k" names no rate
    // (read as a number's start, it would be 48 Hz, an 8 kHz take).
    double wholeTextNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE"))
            return 0.0;

        const auto utf8 = trimmed.toStdString();
        char* end = nullptr;
        const auto number = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() ? number : 0.0;
    }

    // Entries that are no objects, or whose address is not accepted, are dropped silently, so an
    // index in the result need not match one in mix. Anything but an array gives an empty list.
    juce::StringArray readMixAddresses (const juce::var& mix)
    {
        juce::StringArray addresses;

        if (const auto* entries = mix.getArray())
            for (const auto& entry : *entries)
                if (entry.isObject())
                    if (const auto address = entry.getProperty ("url", {}).toString(); isAcceptedAddress (address))
                        addresses.add (address);

        return addresses;
    }
}

double readExportSampleRate (const juce::var& member)
{
    if (member.isVoid() || member.isUndefined() || member.isBool() || member.isObject() || member.isArray())
        return 0.0;

    const auto number = member.isString() ? wholeTextNumber (member.toString()) : static_cast<double> (member);

    // Out of range is limited, as the speed and the gain are.
    return std::isfinite (number) && number > 0.0 ? juce::jlimit (lowestExportRate, highestExportRate, std::round (number))
                                                  : 0.0;
}

ExportJob readExportRequest (const juce::var& payload)
{
    ExportJob job;
    job.id   = textMember (payload, "id");   // a job is named by text
    job.url  = textMember (payload, "url");
    job.path = textMember (payload, "path");

    job.filename = makeVisibleName (textMember (payload, "filename"), job.id);

    const auto edits = payload.getProperty ("edits", {});
    job.start   = numberMember (edits, "start", 0.0);
    job.end     = numberMember (edits, "end", 0.0);
    job.reverse = static_cast<bool> (edits.getProperty ("reverse", false));
    job.fadeIn  = juce::jmax (0.0, numberMember (edits, "fadeIn", 0.0));
    job.fadeOut = juce::jmax (0.0, numberMember (edits, "fadeOut", 0.0));

    job.mono     = static_cast<bool> (payload.getProperty ("mono", false));
    job.metadata = buildMetadata (payload);
    job.mix      = readMixAddresses (payload.getProperty ("mix", {}));
    job.flac     = payload.getProperty ("format", "wav").toString() == "flac";
    job.bitDepth = static_cast<int> (payload.getProperty ("bitDepth", 24)) == 16 ? 16 : 24;
    job.rate     = juce::jlimit (0.25, 4.0, numberMember (payload, "rate", 1.0));
    job.gain     = (float) juce::jlimit (0.0, 2.0, numberMember (payload, "gain", 1.0));
    job.sampleRate = readExportSampleRate (payload.getProperty ("sampleRate", {}));
    job.take     = sanitiseTakeId (textMember (payload, "take"));
    return job;
}
