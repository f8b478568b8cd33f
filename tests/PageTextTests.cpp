// Text from a hostile page: nesting that would exhaust the parser's stack,
// characters the framework's parser refuses or would store as invalid UTF-8,
// and sizes that must be read and written in linear time.
#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "support/EditorHarness.h"
#include "webview/HelperProtocol.h"
#include "webview/JsonText.h"
#include "webview/PageShim.h"
#include "helper/ConsoleLine.h"

namespace
{
    // Writes into one growing stream because appending to a juce::String scans for its end each
    // time, which would be quadratic for the million pieces asked for further down. A count of
    // zero gives an empty string.
    juce::String repeated (const char* piece, int times)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out << piece;
        return out.toUTF8();
    }

    // Two checks must both pass: JUCE's own validator over the bytes up to the terminator, then a
    // walk over the decoded characters. The walk looks for surrogates and values above U+10FFFF
    // itself, so the result does not depend on the validator rejecting them.
    bool isValidUtf8 (const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        return juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes))
               && text.toUTF32().getAddress() != nullptr
               && ! [&text]
                  {
                      for (auto p = text.getCharPointer(); ! p.isEmpty();)
                          if (const auto c = p.getAndAdvance(); (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
                              return true;
                      return false;
                  }();
    }
}

TEST (PageText, RefusesTextNestedDeeperThanTheLimitBeforeParsing)
{
    struct DepthCase { juce::String text; bool accepted; };
    // The first two rows pin the limit: 64 levels pass, 65 do not. Only depth is judged here, not
    // grammar, so fifty thousand "[]" in a row pass although they are not one JSON value. In the
    // single-quote row, a scan that knew only double quotes would take the quote between the
    // apostrophes as opening a string and miss the 100 brackets after it. In the last row, ending
    // the string at the escaped quote would wrongly count brackets that are only text.
    const DepthCase cases[] = {
        { repeated ("[", 64) + repeated ("]", 64),                   true  },
        { repeated ("[", 65) + repeated ("]", 65),                   false },
        { repeated ("[", 50000),                                     false },
        { repeated ("{\"a\":", 50000),                               false },
        { repeated ("[]", 50000),                                    true  },   // wide, not deep
        { "[\"" + repeated ("[", 50000) + "\"]",                     true  },   // brackets inside a string
        { "['\"'," + repeated ("[", 100) + "]",                      false },   // a single-quoted string hides nothing
        { "[\"\\\"" + repeated ("[", 100) + "\"]",                   true  },   // an escaped quote stays inside
    };

    for (const auto& c : cases)
        EXPECT_EQ (cleanPageJson (c.text).has_value(), c.accepted) << c.text.substring (0, 40);

    // Refused text comes back as a void value, so a caller needs no separate error path.
    EXPECT_TRUE (parsePageJson (repeated ("[", 50000)).isVoid());
}

TEST (PageText, ReplacesWhatCannotBeEncodedAndJoinsSurrogatePairs)
{
    struct CharacterCase { const char* json; const char* expectedUtf8; };
    const CharacterCase cases[] = {
        { R"(["a\u0000b"])",         "a\xef\xbf\xbd" "b" },
        { R"(["\ud800"])",           "\xef\xbf\xbd" },
        { R"(["x\udc00y"])",         "x\xef\xbf\xbdy" },
        { R"(["\ud83c\udfb5"])",     "\xf0\x9f\x8e\xb5" },
        { R"(["\ud83c\u0041"])",     "\xef\xbf\xbd" "A" },
        { R"(["\u00fc\"\\"])",       "\xc3\xbc\"\\" },
        { R"(["\\u0000"])",          "\\u0000" },
        { "[\"\xed\xa0\x80\"]",      "\xef\xbf\xbd" },   // a surrogate written out raw
    };

    for (const auto& c : cases)
    {
        const auto parsed = parsePageJson (juce::String::fromUTF8 (c.json));
        ASSERT_TRUE (parsed.isArray()) << c.json;
        EXPECT_EQ (parsed[0].toString(), juce::String::fromUTF8 (c.expectedUtf8)) << c.json;
        EXPECT_TRUE (isValidUtf8 (parsed[0].toString())) << c.json;
    }
}

// Bytes that are no UTF-8 at all (a lead byte at the very end, overlong forms)
// are read as U+FFFD, never past the end of the text.
TEST (PageText, MalformedUtf8IsReadSafely)
{
    // f4 announces four bytes and e2 82 is two thirds of a character, so a reader that trusted the
    // lead byte would take the closing quote and bracket as part of it. The entries without a
    // closing quote put bad bytes right before the terminator.
    const char* const malformed[] = {
        "[\"a\xff\"]", "[\"\xf4\"]", "[\"\xe2\x82\"]", "[\"\xc0\xaf\"]", "\"\xff\xff\xff",
        "{\"ev\xea" "en2Id\":\"__juce__invoke\",\"payload\":{\"rams\":[\"{\\\"typ:[[[\x92[[\"\xff\xff\xff}",
    };

    for (const auto* bytes : malformed)
    {
        const auto text = juce::String::fromUTF8 (bytes);
        // Refusing the text is as acceptable as repairing it: a refusal becomes the empty string,
        // which counts as valid.
        EXPECT_TRUE (isValidUtf8 (cleanPageJson (text).value_or (juce::String())));
        EXPECT_TRUE (isValidUtf8 (quoteAsJsonString (text)));
        // The result is left open on purpose; this step can fail only by crashing or by a
        // sanitizer's report.
        juce::ignoreUnused (readNativeCall (text));
    }
}

TEST (PageText, EveryCallIsCompletedWhateverItCarries)
{
    // The envelope itself is well formed in each row. The 50000 brackets sit inside a string
    // parameter, so they do not count towards the envelope's depth. The last row puts a control
    // character and a lone surrogate in the resultId, which goes into the completion script.
    const juce::String posted[] = {
        R"({"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":["a\u0000b"],"resultId":3}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":[")" + repeated ("[", 50000) + R"("],"resultId":4}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":["\ud800"],"resultId":"\u0007\ud800"}})",
    };

    for (const auto& text : posted)
    {
        const auto call = readNativeCall (text);
        EXPECT_TRUE (call.valid) << text.substring (0, 80);
        EXPECT_TRUE (isValidUtf8 (completionScript (call.resultId, {})));
    }

    // The bridge message inside is refused when too deep, and the call still completes.
    EditorHarness page;
    for (const auto& message : { repeated ("[", 50000), repeated ("{\"a\":", 50000),
                                 R"({"type":"export-audio","payload":{"id":"x","edits":)" + repeated ("[", 50000) })
        page.send (message);
    // Even the third message, which names an id, gets no answer, because its text is refused as a
    // whole before the id can be read.
    EXPECT_TRUE (page.scripts.isEmpty());
}

TEST (PageText, AnswersCarryValidUtf8ForAnyRequestText)
{
    EditorHarness page;
    page.send (R"({"type":"export-audio","payload":{"id":"e\ud83c","format":"\u0000"}})");
    // Stops the test here if no answer arrives, since the lines below index the first message and
    // script.
    ASSERT_TRUE (page.waitForMessages (1));

    const auto answer = page.sentMessages()[0];
    EXPECT_TRUE (isValidUtf8 (page.scripts[0]));
    EXPECT_EQ (juce::JSON::parse (answer)["type"].toString(), "audio-export-failed");
    // The id is repaired, not dropped, so the answer carries "e" and U+FFFD instead of the lone
    // surrogate the page sent.
    EXPECT_EQ (juce::JSON::parse (answer)["payload"]["id"].toString(), juce::String::fromUTF8 ("e\xef\xbf\xbd"));
}

TEST (PageText, MegabytesOfTextRoundTrip)
{
    // Quadratic reading or writing would take minutes here.
    const auto quotes = repeated ("\"", 1 << 20);
    // Five bytes but four characters per piece, so byte offsets and character positions drift
    // apart; the other text is all quotes, where every character needs escaping.
    const auto big = repeated ("abc\xc3\xbc", 1 << 20);

    for (const auto& text : { quotes, big })
    {
        const auto script = pageScriptFor (saveAnswerJson (text, "/x.wav"));
        const auto quoted = quoteAsJsonString (text);
        EXPECT_EQ (parsePageJson ("[" + quoted + "]")[0].toString(), text);
        EXPECT_GT (script.length(), text.length());
    }
}

TEST (PageText, HelperFramesHaveABoundedSize)
{
    EXPECT_TRUE (HelperProtocol::frame (1, 'M', std::string (HelperProtocol::maximumPayload + 1, 'x')).empty());
    EXPECT_EQ (HelperProtocol::frame (1, 'M', "abc").size(), HelperProtocol::headerSize + 3);

    // A header announcing more than the limit is a broken peer, never a wait for gigabytes.
    auto buffer = HelperProtocol::frame (1, 'M', "abc");
    // Raises the announced length past the limit while the three payload bytes stay in place.
    buffer[3] = (char) 0x7f;
    HelperProtocol::Frame frame;
    EXPECT_EQ (HelperProtocol::readFrame (buffer, frame), HelperProtocol::FrameState::broken);

    auto good = HelperProtocol::frame (2, 'M', "hello") + HelperProtocol::frame (3, 'L', "x");
    // Each complete read takes its frame off the front of the buffer, so the same call yields view
    // 2, then view 3, then incomplete once nothing is left.
    ASSERT_EQ (HelperProtocol::readFrame (good, frame), HelperProtocol::FrameState::complete);
    EXPECT_EQ (frame.payload, "hello");
    ASSERT_EQ (HelperProtocol::readFrame (good, frame), HelperProtocol::FrameState::complete);
    EXPECT_EQ (frame.viewId, 3u);
    EXPECT_EQ (HelperProtocol::readFrame (good, frame), HelperProtocol::FrameState::incomplete);
}

TEST (PageText, OriginsAreReadAsTheEngineReadsThem)
{
    struct OriginCase { const char* address; const char* origin; };
    // A port is dropped only when it is the default for its own scheme: 80 goes from http but
    // stays on https. User names, paths, queries and fragments go too, and addresses without a
    // host give an empty origin.
    const OriginCase cases[] = {
        { "https://app.kelo.audio",              "https://app.kelo.audio" },
        { "https://App.Kelo.Audio:443/x?y#z",    "https://app.kelo.audio" },
        { "http://localhost:8080/",              "http://localhost:8080" },
        { "http://localhost:80",                 "http://localhost" },
        { "https://localhost:80",                "https://localhost:80" },
        { "http://user@localhost:47813/page",    "http://localhost:47813" },
        { "about:blank",                         "" },
        { "data:text/html,x",                    "" },
        { "",                                    "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (originOf (c.address), juce::String (c.origin)) << c.address;

    // The comparison is exact, which is why originOf must produce the browser's spelling. The
    // newline before the closing brace keeps a script that ends in a line comment from swallowing
    // it.
    EXPECT_EQ (scriptForOriginOnly ("http://a", "f();"), "if (window.location.origin === \"http://a\") {\nf();\n}");
}

// What the page writes to its console reaches standard error as one line
// that says it is the page's, whatever it holds.
TEST (PageText, ConsoleLinesStayOneSafeLineOfBoundedLength)
{
    struct Case { std::string level, text, source, line; };
    const Case cases[] = {
        { "error", "boom", "http://localhost:8080/app.js:3:9", "Kelo page: error: boom (http://localhost:8080/app.js:3:9)" },
        { "log", "two\nlines\r\tand a tab", "", "Kelo page: log: two\\nlines\\r\\tand a tab" },
        { "warn", "\x1b[31mred\x1b[0m \x07 \x7f", "", "Kelo page: warn: \\x1b[31mred\\x1b[0m \\x07 \\x7f" },
        { "info", "a \\n is not a newline", "", "Kelo page: info: a \\\\n is not a newline" },
        { "debug", "\xc2\x9b C1 \xe2\x80\xae reversed \xe9\x9f\xb3", "", "Kelo page: debug: \\u009b C1 \\u202e reversed \xe9\x9f\xb3" },
        { "log", "bad \xff\xc3 bytes \xed\xa0\x80", "", "Kelo page: log: bad \\xff\\xc3 bytes \\xed\\xa0\\x80" },
        { "error\nKelo: forged", "x", "", "Kelo page: log: x" },
        { "uncaught error", "Error: thrown", "http://localhost:8080/:1:1", "Kelo page: uncaught error: Error: thrown (http://localhost:8080/:1:1)" },
        { "unhandled rejection", "Error: refused", "", "Kelo page: unhandled rejection: Error: refused" },
        { "log", std::string ("nul\0inside", 10), "", "Kelo page: log: nul\\x00inside" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pageConsoleLine (c.level, c.text, c.source), c.line) << c.text;

    // A huge message is cut on a character boundary, and says by how much.
    std::string huge;
    for (int i = 0; i < 100000; ++i)
        huge += "\xe9\x9f\xb3";   // three bytes each
    const auto line = pageConsoleLine ("log", huge, std::string (1000, 's'));
    // The spare 100 bytes cover the prefix, the brackets and the two notes about what was cut.
    EXPECT_LT (line.size(), ConsoleLineLimits::maximumTextBytes + ConsoleLineLimits::maximumSourceBytes + 100);
    EXPECT_EQ (line.find ('\n'), std::string::npos);
    // 2046 bytes are 682 whole three-byte characters, leaving 300000 - 2046 = 297954 to report.
    EXPECT_NE (line.find ("\xe9\x9f\xb3... (" + std::to_string (huge.size() - 2046) + " more bytes) (sss"), std::string::npos);
    // The source is cut separately: 1000 - 744 = 256 bytes of it are kept.
    EXPECT_NE (line.find ("s... (744 more bytes))"), std::string::npos);
}
