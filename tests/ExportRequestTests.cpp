/*
 * Pins down how an untrusted JSON payload becomes an ExportJob and how its tags become metadata.
 * Request tests turn a JSON literal into a job through one helper, then check the defaults,
 * limits, cleaning and mix list that come out. Metadata tests call the tag builders directly,
 * following values from the payload to four-letter keys and on to Vorbis comment lines. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include "export/ExportJob.h"
#include "formats/Metadata.h"

namespace
{
    // Decodes the literal explicitly as UTF-8 before parsing. The reader receives a parsed
    // juce::var, so number overflow and value types are settled by the JSON parser first.
    ExportJob read (const char* json)  { return readExportRequest (juce::JSON::parse (juce::String::fromUTF8 (json))); }
}

TEST (ExportRequest, FillsEveryDefault)
{
    const auto job = read (R"({"id":"x1","url":"https://a.example/s.wav"})");
    EXPECT_EQ (job.id, "x1");
    EXPECT_EQ (job.url, "https://a.example/s.wav");
    // The path stays empty even though a url was given; one is not derived from the other.
    EXPECT_EQ (job.path, "");
    // With no filename in the payload, the id supplies it.
    EXPECT_EQ (job.filename, "x1");
    EXPECT_EQ (job.start, 0.0);
    EXPECT_EQ (job.end, 0.0);
    EXPECT_FALSE (job.reverse);
    EXPECT_EQ (job.fadeIn, 0.0);
    EXPECT_EQ (job.fadeOut, 0.0);
    EXPECT_FALSE (job.mono);
    EXPECT_TRUE (job.mix.isEmpty());
    EXPECT_FALSE (job.flac);
    EXPECT_EQ (job.bitDepth, 24);
    EXPECT_EQ (job.rate, 1.0);
    EXPECT_EQ (job.gain, 1.0f);
    EXPECT_EQ (job.sampleRate, 0.0);   // the source's
    EXPECT_EQ (job.take, "");
    // The count matters as much as the value: looking up an absent key yields an empty string, so
    // only the size shows that missing title, comment, genre and date add no empty entries.
    EXPECT_EQ (job.metadata.size(), 1);
    EXPECT_EQ (job.metadata["ISFT"], "Kelo");
}

// File names fall back in steps: "a/b:c" becomes "abc", "../.." leaves nothing visible so the id
// "n" is used, and when the id is ".." as well the name ends as "Kelo". The take is filtered by
// character, so "Take_01" loses its "T" and underscore and becomes "ake01".
TEST (ExportRequest, ConvertsLimitsAndCleansValues)
{
    // The generic lambdas in the table fit this signature because auto& deduces a const ExportJob,
    // so a check can read the job but not change it.
    struct Case { const char* json; std::function<bool (const ExportJob&)> holds; const char* what; };

    // Each row is a complete payload, so fields it omits keep their defaults. Finite numbers
    // outside a range are clamped, while unusable ones give the default: rate 10 becomes 4.0, but
    // 1e999 overflows to infinity and becomes 1.0. Sample rate differs at the low end, where 1000
    // rises to 8000 but 0 and negatives select the source's rate. Numeric text must be a number
    // throughout, so " 4.8e4 " gives 48000 and "48k" gives 0.
    const Case cases[] = {
        { R"({"format":"FLAC"})",          [] (auto& j) { return ! j.flac; },            "format is case-sensitive" },
        { R"({"format":"flac"})",          [] (auto& j) { return j.flac; },              "flac" },
        { R"({"bitDepth":16})",            [] (auto& j) { return j.bitDepth == 16; },    "16 bits" },
        { R"({"bitDepth":"16"})",          [] (auto& j) { return j.bitDepth == 16; },    "16 bits as text" },
        { R"({"bitDepth":8})",             [] (auto& j) { return j.bitDepth == 24; },    "8 becomes 24" },
        { R"({"bitDepth":32})",            [] (auto& j) { return j.bitDepth == 24; },    "32 becomes 24" },
        { R"({"bitDepth":"abc"})",         [] (auto& j) { return j.bitDepth == 24; },    "text becomes 24" },
        { R"({"rate":10})",                [] (auto& j) { return j.rate == 4.0; },       "rate up to 4" },
        { R"({"rate":0})",                 [] (auto& j) { return j.rate == 0.25; },      "rate down to 0.25" },
        { R"({"rate":"0.5"})",             [] (auto& j) { return j.rate == 0.5; },       "rate as text" },
        { R"({"rate":1e999})",             [] (auto& j) { return j.rate == 1.0; },       "an infinite rate is no rate" },
        { R"({"gain":-1})",                [] (auto& j) { return j.gain == 0.0f; },      "gain down to 0" },
        { R"({"gain":3})",                 [] (auto& j) { return j.gain == 2.0f; },      "gain up to 2" },
        { R"({"sampleRate":48000})",       [] (auto& j) { return j.sampleRate == 48000.0; }, "a sample rate" },
        { R"({"sampleRate":"44100"})",     [] (auto& j) { return j.sampleRate == 44100.0; }, "a sample rate as text" },
        { R"({"sampleRate":22050.4})",     [] (auto& j) { return j.sampleRate == 22050.0; }, "a sample rate in whole hertz" },
        { R"({"sampleRate":1000})",        [] (auto& j) { return j.sampleRate == 8000.0; },  "sample rate up to 8000" },
        { R"({"sampleRate":1e7})",         [] (auto& j) { return j.sampleRate == 192000.0; }, "sample rate down to 192000" },
        { R"({"sampleRate":0})",           [] (auto& j) { return j.sampleRate == 0.0; },     "0 is the source's rate" },
        { R"({"sampleRate":-48000})",      [] (auto& j) { return j.sampleRate == 0.0; },     "below 0 is the source's rate" },
        { R"({"sampleRate":null})",        [] (auto& j) { return j.sampleRate == 0.0; },     "null is the source's rate" },
        { R"({"sampleRate":true})",        [] (auto& j) { return j.sampleRate == 0.0; },     "true is no rate" },
        { R"({"sampleRate":"fast"})",      [] (auto& j) { return j.sampleRate == 0.0; },     "text that is no number" },
        { R"({"sampleRate":1e999})",       [] (auto& j) { return j.sampleRate == 0.0; },     "an infinite sample rate is none" },
        { R"({"sampleRate":"48k"})",       [] (auto& j) { return j.sampleRate == 0.0; },     "text that only begins with a number" },
        { R"({"sampleRate":"44.1 kHz"})",  [] (auto& j) { return j.sampleRate == 0.0; },     "a number with its unit" },
        { R"({"sampleRate":" 4.8e4 "})",   [] (auto& j) { return j.sampleRate == 48000.0; }, "a number as text, spaced" },
        { R"({"sampleRate":"NaN"})",       [] (auto& j) { return j.sampleRate == 0.0; },     "not a number as text" },
        { R"({"sampleRate":[48000]})",     [] (auto& j) { return j.sampleRate == 0.0; },     "an array is no rate" },
        { R"({"sampleRate":7999.5})",      [] (auto& j) { return j.sampleRate == 8000.0; },  "half a hertz rounds up" },
        { R"({"edits":{"fadeIn":-2}})",    [] (auto& j) { return j.fadeIn == 0.0; },     "negative fade" },
        { R"({"edits":{"start":"1.5","end":2,"reverse":true,"fadeOut":0.25}})",
                                           [] (auto& j) { return j.start == 1.5 && j.end == 2.0 && j.reverse && j.fadeOut == 0.25; }, "edits" },
        { R"({"edits":{"mono":true}})",    [] (auto& j) { return ! j.mono; },            "mono belongs to the payload" },
        { R"({"start":3,"mono":true})",    [] (auto& j) { return j.start == 0.0 && j.mono; }, "start belongs to the edits" },
        { R"({"edits":[1,2]})",            [] (auto& j) { return j.start == 0.0; },      "edits that are no object" },
        { R"({"take":"Take_01"})",         [] (auto& j) { return j.take == "ake01"; },   "take cleaned" },
        { R"({"take":"__"})",              [] (auto& j) { return j.take.isEmpty(); },    "no take left" },
        { R"({"id":"n","filename":"a/b:c"})", [] (auto& j) { return j.filename == "abc"; }, "legal file name" },
        { R"({"id":"n","filename":""})",   [] (auto& j) { return j.filename == "n"; }, "an empty file name is the id's" },
        { R"({"id":"n","filename":"../.."})", [] (auto& j) { return j.filename == "n"; }, "no hidden name" },
        { R"({"id":"..","filename":"."})", [] (auto& j) { return j.filename == "Kelo"; }, "nothing visible at all" },
        { R"({"id":7})",                   [] (auto& j) { return j.id == "7" && j.filename == "7"; }, "numeric id" },
        { R"([1,2,3])",                    [] (auto& j) { return j.id.isEmpty(); },      "payload that is no object" },
        { R"({"title":42,"comment":"c"})", [] (auto& j) { return j.metadata["INAM"] == "42" && j.metadata["CMNT"] == "c"; }, "metadata" },
        { R"({"title":{"a":1},"genre":[1]})", [] (auto& j) { return ! j.metadata.containsKey ("INAM") && ! j.metadata.containsKey ("GENR"); }, "a tag that is no text" },
        { R"({"id":"n","filename":{"a":1}})", [] (auto& j) { return j.filename == "n"; }, "a file name that is no text" },
    };

    // EXPECT_TRUE lets the remaining rows run after a failure, and the streamed label and payload
    // identify the failing row. The temporary job lives until the end of the full expression, so
    // passing it by reference is fine.
    for (const auto& c : cases)
        EXPECT_TRUE (c.holds (read (c.json))) << c.what << ": " << c.json;
}

// Plain http is accepted here for localhost with a port, while "localhost.x" is refused, so a host
// that merely starts with localhost doesn't qualify.
TEST (ExportRequest, KeepsOnlyAcceptedMixAddressesOfObjects)
{
    const auto job = read (R"({"mix":[{"url":"ftp://a/x.wav"},{"url":"https://a/y.wav"},"https://a/z.wav",
                                      {"url":"http://localhost.x/a"},{"url":"http://localhost:8080/b"},{"no":"url"},3]})");
    // Array equality also checks order: the two accepted addresses keep their payload order, and
    // the rejected entries between them leave no gaps.
    EXPECT_EQ (job.mix, juce::StringArray ({ "https://a/y.wav", "http://localhost:8080/b" }));
    // A lone object is not treated as a list of one.
    EXPECT_TRUE (read (R"({"mix":{"url":"https://a/y.wav"}})").mix.isEmpty());
}

TEST (Metadata, StoresTheFourTagsAndTheSoftwareName)
{
    const auto none = buildMetadata (juce::var());
    EXPECT_EQ (none.size(), 1);
    EXPECT_EQ (none["ISFT"], "Kelo");

    const auto all = buildMetadata (juce::JSON::parse (R"({"title":"Night","comment":"c","genre":"g","date":"2026","other":"x"})"));
    // Comparing the whole key list fixes both order and content, and shows that the unknown
    // "other" field is dropped.
    EXPECT_EQ (all.getAllKeys(), juce::StringArray ({ "INAM", "CMNT", "GENR", "ICRD", "ISFT" }));
    EXPECT_EQ (all["INAM"], "Night");
}

TEST (Metadata, NamesTheSameTagsAsVorbisComments)
{
    // The fields are deliberately out of order here, yet the comments come out as title, comment,
    // genre, date, encoder, so the output order doesn't depend on the payload. The value "a=b"
    // keeps its equals sign, since a Vorbis comment's name ends at the first one.
    const auto all = buildMetadata (juce::JSON::parse (R"({"date":"2026","title":"Night","genre":"g","comment":"a=b"})"));
    EXPECT_EQ (vorbisComments (all), juce::StringArray ({ "TITLE=Night", "COMMENT=a=b", "GENRE=g", "DATE=2026", "ENCODER=Kelo" }));
    EXPECT_EQ (vorbisComments (buildMetadata (juce::var())), juce::StringArray ({ "ENCODER=Kelo" }));

    // A key outside the known set is left out rather than passed on under its four-letter name.
    juce::StringPairArray foreign;
    foreign.set ("IART", "someone");
    EXPECT_TRUE (vorbisComments (foreign).isEmpty());
}

TEST (Metadata, CutsValuesAtAThousandCharactersNeverInsideOne)
{
    juce::StringPairArray tags;
    setMetadataValue (tags, "INAM", juce::String::repeatedString ("a", 1500));
    EXPECT_EQ (tags["INAM"].length(), 1000);

    // Exactly 1000 characters is the longest value kept whole. Setting the same key again replaces
    // the earlier text.
    setMetadataValue (tags, "INAM", juce::String::repeatedString ("b", 1000));
    EXPECT_EQ (tags["INAM"], juce::String::repeatedString ("b", 1000));

    // This character takes three bytes in UTF-8, so the limit must count characters: 1000 of the
    // 1200 remain, which is 3000 bytes. A cut at 1000 bytes would fall inside the 334th character.
    const auto wide = juce::String::repeatedString (juce::String::fromUTF8 ("音"), 1200);
    setMetadataValue (tags, "CMNT", wide);
    EXPECT_EQ (tags["CMNT"], wide.substring (0, 1000));
    // The second argument only caps how many bytes are examined; 1 << 20 is far above the 3000
    // stored.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (tags["CMNT"].toRawUTF8(), 1 << 20));

    // An empty value creates no entry. containsKey is needed to see this, because indexing returns
    // an empty string for an absent key too.
    setMetadataValue (tags, "GENR", "");
    EXPECT_FALSE (tags.containsKey ("GENR"));
}
