// Text from a hostile page: nesting that would exhaust the parser's stack,
// characters the framework's parser refuses or would store as invalid UTF-8,
// and sizes that must be read and written in linear time.
#include <gtest/gtest.h>
#include "editor/Bridge.h"
#include "support/EditorHarness.h"
#include "webview/HelperProtocol.h"
#include "webview/JsonText.h"
#include "webview/PageShim.h"

namespace
{
    // The pieces go into one stream and become a string once at the end, so the million-piece
    // texts below are not copied again for each piece. Zero times gives an empty string.
    juce::String repeated (const char* piece, int times)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out << piece;
        return out.toUTF8();
    }

    // Byte structure is checked first, then the decoded code points, since bytes can be well
    // formed and still spell something that is no character: ed a0 80 has the shape of a
    // three-byte sequence but decodes to U+D800, half of a surrogate pair.
    bool isValidUtf8 (const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        return juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes))
               && text.toUTF32().getAddress() != nullptr
               && ! [&text]
                  {
                      // Steps through code points, not bytes, until the terminating null, and
                      // stops at the first surrogate or value above U+10FFFF.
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
    // The limit is 64 open brackets at once: 64 pass, 65 do not, and objects count like arrays.
    // Only depth is judged here, not grammar: a row of "[]" pairs is no single JSON value, yet it
    // is accepted.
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

    // Through the parsing function a refusal shows as a void value, not as an empty array or
    // object.
    EXPECT_TRUE (parsePageJson (repeated ("[", 50000)).isVoid());
}

TEST (PageText, ReplacesWhatCannotBeEncodedAndJoinsSurrogatePairs)
{
    struct CharacterCase { const char* json; const char* expectedUtf8; };
    // A pair is joined by the usual arithmetic: d83c and dfb5 give 0x10000 + 0x3c * 0x400 + 0x3b5
    // = U+1F3B5, in UTF-8 f0 9f 8e b5. Half a pair becomes U+FFFD and the character after it
    // survives, as the A does. The literal before "b" is split because a hex escape takes every
    // hex digit that follows, and b is one.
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
    // f4 announces four bytes and e2 three, but the closing quote comes too early. The literal
    // after \xea is split so that the e of "en2Id" is not read as part of the escape.
    const char* const malformed[] = {
        "[\"a\xff\"]", "[\"\xf4\"]", "[\"\xe2\x82\"]", "[\"\xc0\xaf\"]", "\"\xff\xff\xff",
        "{\"ev\xea" "en2Id\":\"__juce__invoke\",\"payload\":{\"rams\":[\"{\\\"typ:[[[\x92[[\"\xff\xff\xff}",
    };

    for (const auto* bytes : malformed)
    {
        const auto text = juce::String::fromUTF8 (bytes);
        // Refusing the text is as good as cleaning it: an absent result becomes an empty string,
        // which is valid.
        EXPECT_TRUE (isValidUtf8 (cleanPageJson (text).value_or (juce::String())));
        EXPECT_TRUE (isValidUtf8 (quoteAsJsonString (text)));
        // Whether such text counts as a call is left open; the reader only has to return.
        juce::ignoreUnused (readNativeCall (text));
    }
}

TEST (PageText, EveryCallIsCompletedWhateverItCarries)
{
    // In the second text the 50000 brackets sit inside a string, so the envelope itself is only
    // three levels deep and is read as a call. The third has a string for its resultId, with a
    // control character and half a surrogate pair in it.
    const juce::String posted[] = {
        R"({"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":["a\u0000b"],"resultId":3}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":[")" + repeated ("[", 50000) + R"("],"resultId":4}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":["\ud800"],"resultId":"\u0007\ud800"}})",
    };

    for (const auto& text : posted)
    {
        const auto call = readNativeCall (text);
        EXPECT_TRUE (call.valid) << text.substring (0, 80);
        // The resultId comes from the page and goes back into a script, so it must be encodable
        // whatever the page put there.
        EXPECT_TRUE (isValidUtf8 (completionScript (call.resultId, {})));
    }

    // The bridge message inside is refused when too deep, and the call still completes.
    EditorHarness page;
    for (const auto& message : { repeated ("[", 50000), repeated ("{\"a\":", 50000),
                                 R"({"type":"export-audio","payload":{"id":"x","edits":)" + repeated ("[", 50000) })
        page.send (message);
    // The third message names a type and an id before it gets too deep, but no answer is sent for
    // it either: refusal covers the whole message.
    EXPECT_TRUE (page.scripts.isEmpty());
}

TEST (PageText, AnswersCarryValidUtf8ForAnyRequestText)
{
    EditorHarness page;
    page.send (R"({"type":"export-audio","payload":{"id":"e\ud83c","format":"\u0000"}})");
    ASSERT_TRUE (page.waitForMessages (1));

    const auto answer = page.sentMessages()[0];
    EXPECT_TRUE (isValidUtf8 (page.scripts[0]));
    EXPECT_EQ (juce::JSON::parse (answer)["type"].toString(), "audio-export-failed");
    // The id comes back in its cleaned form, with U+FFFD in place of the half pair, not as the
    // page wrote it.
    EXPECT_EQ (juce::JSON::parse (answer)["payload"]["id"].toString(), juce::String::fromUTF8 ("e\xef\xbf\xbd"));
}

TEST (PageText, MegabytesOfTextRoundTrip)
{
    // Quadratic reading or writing would take minutes here.
    const auto quotes = repeated ("\"", 1 << 20);
    // About 5 MiB of mixed one- and two-byte characters, while the other text needs an escape for
    // every character.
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
    // One byte over the limit yields no frame at all, not a shortened one.
    EXPECT_TRUE (HelperProtocol::frame (1, 'M', std::string (HelperProtocol::maximumPayload + 1, 'x')).empty());
    EXPECT_EQ (HelperProtocol::frame (1, 'M', "abc").size(), HelperProtocol::headerSize + 3);

    // A header announcing more than the limit is a broken peer, never a wait for gigabytes.
    auto buffer = HelperProtocol::frame (1, 'M', "abc");
    // One changed header byte makes the announced length huge while the three payload bytes stay
    // in place, so the length alone decides the outcome.
    buffer[3] = (char) 0x7f;
    HelperProtocol::Frame frame;
    EXPECT_EQ (HelperProtocol::readFrame (buffer, frame), HelperProtocol::FrameState::broken);

    // Two frames lie back to back. Each complete read takes its frame off the front of the buffer,
    // so the same call returns the second frame next, and then reports that more bytes are needed.
    auto good = HelperProtocol::frame (2, 'M', "hello") + HelperProtocol::frame (3, 'L', "x");
    ASSERT_EQ (HelperProtocol::readFrame (good, frame), HelperProtocol::FrameState::complete);
    EXPECT_EQ (frame.payload, "hello");
    ASSERT_EQ (HelperProtocol::readFrame (good, frame), HelperProtocol::FrameState::complete);
    EXPECT_EQ (frame.viewId, 3u);
    EXPECT_EQ (HelperProtocol::readFrame (good, frame), HelperProtocol::FrameState::incomplete);
}

TEST (PageText, OriginsAreReadAsTheEngineReadsThem)
{
    struct OriginCase { const char* address; const char* origin; };
    // A port is dropped only when it is the default of its own scheme: 80 goes from http but stays
    // on https. Addresses without a host have an empty origin.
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

    // The origin is compared in the page when the script runs, so a document from elsewhere
    // executes none of the body. The line break before the closing brace keeps a line comment at
    // the body's end from swallowing it.
    EXPECT_EQ (scriptForOriginOnly ("http://a", "f();"), "if (window.location.origin === \"http://a\") {\nf();\n}");
}
