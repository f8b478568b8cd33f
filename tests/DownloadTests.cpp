// What a server can do to a download: names it must be sent, redirects out of
// the accepted addresses, trickling, bodies without a length; and where a
// proxy from the environment is asked to go.
#include <gtest/gtest.h>
#include "network/Download.h"
#include "network/SourceStream.h"
#include "support/TemporaryHome.h"
#include "network/AcceptedAddress.h"
#include "support/LoopbackProxy.h"
#include "support/LoopbackServer.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    LoopbackServer::Response redirectTo (const juce::String& location)
    {
        LoopbackServer::Response redirect;
        redirect.status = 302;
        redirect.location = location;
        return redirect;
    }

    const juce::MemoryBlock body ("0123456789", 10);

    juce::MemoryBlock fetchWhole (const juce::String& address, SlowTransferRule slowTransfers = {}, FetchAnswer* answerOut = nullptr)
    {
        HttpFetcher fetcher (address, neverStop(), slowTransfers);
        juce::MemoryBlock received;
        const auto answer = fetcher.fetch (0, -1, [&received] (const char* data, size_t size)
        {
            received.append (data, size);
            return true;
        });

        if (answerOut != nullptr)
            *answerOut = answer;

        return answer.complete ? received : juce::MemoryBlock();
    }

    const char* reasonOf (const FetchAnswer& answer)  { return reasonName (answer.failure.reason); }
}

TEST (Download, EncodesWhatMayNotStandInAnAddress)
{
    struct EncodingCase { const char* address; const char* sent; };
    const EncodingCase cases[] = {
        { "https://a.example/a b.wav",          "https://a.example/a%20b.wav" },
        { "https://a.example/x?n=Hello World",  "https://a.example/x?n=Hello%20World" },
        { "https://a.example/c%20d.wav",        "https://a.example/c%20d.wav" },
        { "https://a.example/100%.wav",         "https://a.example/100%25.wav" },
        { "https://a.example/\"q\"<>{}|^`\\",   "https://a.example/%22q%22%3C%3E%7B%7D%7C%5E%60%5C" },
        { "https://a.example/M\xc3\xbcsik",     "https://a.example/M%C3%BCsik" },
        { "https://a.example/a-b_c~d.e/f?g=h&i=j#k", "https://a.example/a-b_c~d.e/f?g=h&i=j#k" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (withIllegalCharactersEncoded (juce::String::fromUTF8 (c.address)), juce::String (c.sent)) << c.address;
}

TEST (Download, FetchesAsKeloWithEncodedAddressesAndCheckedRedirects)
{
    LoopbackServer server;
    const auto port = server.url ("").fromLastOccurrenceOf (":", false, false);

    for (const auto* path : { "/a%20b.wav", "/q.wav", "/c%20d.wav", "/ok.wav" })
        server.serve (path, body);

    server.serve ("/to-ok", redirectTo (server.url ("/ok.wav")));
    server.serve ("/to-loopback-ip", redirectTo ("http://127.0.0.1:" + port + "/ok.wav"));
    server.serve ("/to-ipv6", redirectTo ("http://[::1]:" + port + "/ok.wav"));
    server.serve ("/to-plain-http", redirectTo ("http://a.example/ok.wav"));
    server.serve ("/to-file", redirectTo ("file:///etc/passwd"));
    server.serve ("/relative", redirectTo ("/ok.wav"));
    for (int hop = 1; hop <= 6; ++hop)
        server.serve ("/chain" + juce::String (hop), redirectTo (hop < 6 ? server.url ("/chain" + juce::String (hop + 1)) : server.url ("/ok.wav")));

    struct FetchCase { juce::String path; bool fetched; const char* reason; };
    const FetchCase cases[] = {
        { "/a b.wav",            true,  "" },
        { "/q.wav?n=Hello World", true, "" },
        { "/c%20d.wav",          true,  "" },
        { "/to-ok",              true,  "" },
        { "/relative",           true,  "" },
        { "/chain2",             true,  "" },                     // five redirects
        { "/chain1",             false, "too-many-redirects" },   // six
        { "/to-loopback-ip",     false, "address-refused" },
        { "/to-ipv6",            false, "address-refused" },
        { "/to-plain-http",      false, "address-refused" },
        { "/to-file",            false, "address-refused" },
    };

    for (const auto& c : cases)
    {
        FetchAnswer answer;
        EXPECT_EQ (fetchWhole (server.url (c.path), {}, &answer) == body, c.fetched) << c.path;
        EXPECT_STREQ (reasonOf (answer), c.reason) << c.path;
    }

    EXPECT_TRUE (server.lastRequestFor ("/ok.wav").contains ("\r\nUser-Agent: Kelo/3.4.0")) << server.lastRequestFor ("/ok.wav");
}

TEST (Download, GivesUpOnATransferSlowerThanTheRule)
{
    EXPECT_FALSE (isTooSlow ({}, 59.9, 0));
    EXPECT_TRUE  (isTooSlow ({}, 60.0, 60 * 1024 - 1));
    EXPECT_FALSE (isTooSlow ({}, 60.0, 60 * 1024));

    LoopbackServer server;
    LoopbackServer::Response trickle;
    trickle.body.setSize (1000, true);
    trickle.bytesPerSecond = 20;
    server.serve ("/trickle", trickle);

    const auto started = juce::Time::getMillisecondCounter();
    FetchAnswer answer;
    EXPECT_TRUE (fetchWhole (server.url ("/trickle"), { 1.0, 100 }, &answer).isEmpty());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);
    EXPECT_STREQ (reasonOf (answer), "too-slow");
}

// Why a fetch failed is decided from what is known of its end, the most
// telling first: a stop, a refused address, the redirects, the sink, the
// server's status, the rule, no answer at all, else a body cut off.
TEST (Download, DecidesWhyAFetchFailed)
{
    struct EndCase { FetchEnd end; JobFailure failure; };
    const EndCase cases[] = {
        { { true,  true,  false, false, false, 404, false }, { FailureReason::cancelled, 0 } },
        { { false, true,  false, false, false, 0, false },   { FailureReason::addressRefused, 0 } },
        { { false, true,  true,  false, false, 302, false }, { FailureReason::addressRefused, 0 } },
        { { false, false, true,  false, false, 302, false }, { FailureReason::tooManyRedirects, 0 } },
        { { false, false, false, true,  false, 200, false }, {} },
        { { false, false, false, false, false, 404, false }, { FailureReason::httpStatus, 404 } },
        { { false, false, false, false, true,  503, false }, { FailureReason::httpStatus, 503 } },
        { { false, false, false, false, false, 304, false }, { FailureReason::httpStatus, 304 } },
        { { false, false, false, false, true,  200, false }, { FailureReason::tooSlow, 0 } },
        { { false, false, false, false, true,  0, false },   { FailureReason::tooSlow, 0 } },
        { { false, false, false, false, false, 0, true },    { FailureReason::outOfMemory, 0 } },
        { { false, false, false, false, false, 0, false },   { FailureReason::unreachable, 0 } },
        { { false, false, false, false, false, 206, false }, { FailureReason::interrupted, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto failure = fetchFailure (c.end);
        EXPECT_STREQ (reasonName (failure.reason), reasonName (c.failure.reason)) << c.end.status;
        EXPECT_EQ (failure.status, c.failure.status) << c.end.status;
    }
}

namespace
{
    // A name other than "localhost" that this machine's hosts file resolves
    // to loopback, if it has one.
    juce::String loopbackAlias()
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/etc/hosts").loadFileAsString());

        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line.upToFirstOccurrenceOf ("#", false, false), true);

            if (fields.size() >= 2 && (fields[0].startsWith ("127.") || fields[0] == "::1"))
                for (int i = 1; i < fields.size(); ++i)
                    if (! fields[i].startsWith ("localhost"))
                        return fields[i];
        }

        return {};
    }
}

// Spellings that name "localhost" in their text but another host to
// libcurl, and names that lead to loopback: no request may arrive at the
// services they point to, asked directly or through a redirect.
TEST (Download, NoSpellingReachesAServiceOnAnotherLoopbackAddress)
{
    LoopbackServer accepted, second (0, "127.0.0.2"), ipv6 (0, "::1"), behindAlias;
    ASSERT_TRUE (second.isListening() && behindAlias.isListening());

    const auto p2 = juce::String (second.portNumber()), p6 = juce::String (ipv6.portNumber());
    juce::StringArray spellings {
        "http://localhost:@127.0.0.2:" + p2 + "/x",
        "http://localhost:x@127.0.0.2:" + p2 + "/x",
        "http://localhost:8770@127.0.0.2:" + p2 + "/x",
        "http://localhost:%40@0x7f000002:" + p2 + "/x",
        "http://localhost:\\@127.0.0.2:" + p2 + "/x",
        "http://localhost@127.0.0.2:" + p2 + "/x",
        "https://127.0.0.2:" + p2 + "/x",
        "https://2130706434:" + p2 + "/x",
    };

    if (ipv6.isListening())
        spellings.addArray ({ "http://localhost:@[::1]:" + p6 + "/x", "https://[::1]:" + p6 + "/x",
                              "https://[::ffff:127.0.0.1]:" + p6 + "/x" });

    if (const auto alias = loopbackAlias(); alias.isNotEmpty())
        spellings.addArray ({ "https://" + alias + ":" + juce::String (behindAlias.portNumber()) + "/x",
                              "http://localhost:@" + alias + ":" + juce::String (behindAlias.portNumber()) + "/x" });

    for (const auto* server : { &second, &ipv6, &behindAlias })
        const_cast<LoopbackServer*> (server)->serve ("/x", body);

    for (int i = 0; i < spellings.size(); ++i)
    {
        LoopbackServer::Response redirect;
        redirect.status = 302;
        redirect.location = spellings[i];
        accepted.serve ("/hop" + juce::String (i), redirect);
        EXPECT_TRUE (fetchWhole (spellings[i]).isEmpty()) << spellings[i];
        EXPECT_TRUE (fetchWhole (accepted.url ("/hop" + juce::String (i))).isEmpty()) << "redirect to " << spellings[i];
    }

    EXPECT_EQ (second.totalRequests() + ipv6.totalRequests() + behindAlias.totalRequests(), 0);
}

namespace
{
    juce::MemoryBlock countingBody (int size)
    {
        juce::MemoryBlock bytes ((size_t) size);
        for (int i = 0; i < size; ++i)
            static_cast<char*> (bytes.getData())[i] = (char) ((i * 7 + i / 251) & 0xff);
        return bytes;
    }
}

// A source is read where the reader asks, by ranges from a server that
// serves them, and from a scratch copy from one that does not; either way
// the bytes are the body's, wherever the reader goes.
TEST (SourceStream, ReadsByRangesOrFromAWholeCopy)
{
    TemporaryHome home;
    const auto body = countingBody (3 * 1024 * 1024 + 123);
    LoopbackServer server;
    LoopbackServer::Response ranged;
    ranged.body = body;
    ranged.acceptsRanges = true;
    server.serve ("/ranged", ranged);
    server.serve ("/whole", body);
    server.serve ("/small", countingBody (1000));

    struct StreamCase { const char* path; bool readsRanges; };
    const StreamCase cases[] = { { "/ranged", true }, { "/whole", false }, { "/small", false } };

    for (const auto& c : cases)
    {
        SourceStream stream (server.url (c.path), home.library().getChildFile ("x"));
        ASSERT_TRUE (stream.open()) << c.path;
        EXPECT_EQ (stream.readsRanges(), c.readsRanges) << c.path;

        const auto& expected = juce::String (c.path) == "/small" ? countingBody (1000) : body;
        ASSERT_EQ (stream.getTotalLength(), (juce::int64) expected.getSize()) << c.path;

        // Forward, backward and across the end.
        const juce::int64 positions[] = { 0, 1000000, 262143, (juce::int64) expected.getSize() - 10, 5 };
        for (const auto position : positions)
        {
            if (position >= (juce::int64) expected.getSize())
                continue;

            char got[5000];
            stream.setPosition (position);
            const auto count = stream.read (got, sizeof (got));
            const auto wanted = (int) juce::jmin ((juce::int64) sizeof (got), (juce::int64) expected.getSize() - position);
            ASSERT_EQ (count, wanted) << c.path << " at " << position;
            EXPECT_EQ (std::memcmp (got, static_cast<const char*> (expected.getData()) + position, (size_t) count), 0) << c.path << " at " << position;
        }

        EXPECT_FALSE (stream.failed());
    }

    // Reading a little from the middle of the ranged source fetches a little.
    SourceStream stream (server.url ("/ranged"), home.library().getChildFile ("x"));
    ASSERT_TRUE (stream.open());
    char got[1000];
    stream.setPosition (2000000);
    ASSERT_EQ (stream.read (got, sizeof (got)), (int) sizeof (got));
    EXPECT_LE (stream.bytesFetched(), 2 * 256 * 1024);

    // Reading on, backward as a reversed region does, asks for several blocks at once.
    {
        const auto before = server.requestsFor ("/ranged");
        SourceStream backward (server.url ("/ranged"), home.library().getChildFile ("x"));
        ASSERT_TRUE (backward.open());

        for (auto position = (juce::int64) body.getSize() - 50000; position >= 0; position -= 50000)
        {
            char piece[50000];
            backward.setPosition (position);
            ASSERT_EQ (backward.read (piece, sizeof (piece)), (int) sizeof (piece));
            ASSERT_EQ (std::memcmp (piece, static_cast<const char*> (body.getData()) + position, sizeof (piece)), 0) << position;
        }

        // 13 blocks of 256 KiB: the first with the opening, then 1, 2, 4, 4 and 1 at a time.
        EXPECT_LE (server.requestsFor ("/ranged") - before, 7);
    }

    // No scratch copy outlives its stream.
    EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty());
}

TEST (SourceStream, FailsForWhatIsNoSourceAndNoticesALaterFailure)
{
    TemporaryHome home;
    LoopbackServer server;
    LoopbackServer::Response missing;
    missing.status = 404;
    missing.body = countingBody (100);
    server.serve ("/missing", missing);
    server.serve ("/empty", juce::MemoryBlock());

    const struct { const char* path; const char* reason; } cases[] = {
        { "/missing", "http-status" }, { "/empty", "not-audio" }, { "/nowhere", "http-status" },
    };

    for (const auto& c : cases)
    {
        SourceStream stream (server.url (c.path), home.library().getChildFile ("x"));
        EXPECT_FALSE (stream.open()) << c.path;
        EXPECT_STREQ (reasonName (stream.whyFailed().reason), c.reason) << c.path;
    }

    // The server goes away after the first block: the rest cannot be read.
    auto gone = std::make_unique<LoopbackServer>();
    LoopbackServer::Response ranged;
    ranged.body = countingBody (1 << 20);
    ranged.acceptsRanges = true;
    gone->serve ("/ranged", ranged);

    SourceStream stream (gone->url ("/ranged"), home.library().getChildFile ("x"));
    ASSERT_TRUE (stream.open());
    gone.reset();

    char got[1000];
    stream.setPosition (900000);
    EXPECT_EQ (stream.read (got, sizeof (got)), 0);
    EXPECT_TRUE (stream.failed());
    EXPECT_STREQ (reasonName (stream.whyFailed().reason), "unreachable");
}

TEST (Download, ReadsContentRanges)
{
    struct RangeCase { const char* text; juce::int64 first, last, total; };
    const RangeCase cases[] = {
        { "bytes 0-99/1000",        0,  99,  1000 },
        { "bytes 5-5/*",            5,  5,   -1 },
        { "BYTES 1-2/3",            1,  2,   3 },
        { "bytes 9-3/10",          -1, -1,  -1 },
        { "bytes 0-10/10",         -1, -1,  -1 },
        { "bytes -1-3/10",         -1, -1,  -1 },
        { "bytes 0-99999999999999999999/1", -1, -1, -1 },
        { "items 0-1/2",           -1, -1,  -1 },
    };

    for (const auto& c : cases)
    {
        const auto range = parseContentRange (c.text);
        EXPECT_EQ (range.first, c.first) << c.text;
        EXPECT_EQ (range.last, c.last) << c.text;
        EXPECT_EQ (range.total, c.total) << c.text;
    }
}

namespace
{
    // The proxy variables libcurl honours, set as a test says and the others
    // unset; what was there before comes back afterwards.
    class ProxyVariables
    {
    public:
        explicit ProxyVariables (std::initializer_list<std::pair<const char*, juce::String>> values)
        {
            for (const auto* name : names)
            {
                if (const auto* value = std::getenv (name))
                    saved[name] = value;
                ::unsetenv (name);
            }

            for (const auto& [name, value] : values)
                ::setenv (name, value.toRawUTF8(), 1);
        }

        ~ProxyVariables()
        {
            for (const auto* name : names)
                ::unsetenv (name);
            for (const auto& [name, value] : saved)
                ::setenv (name.c_str(), value.c_str(), 1);
        }

    private:
        static constexpr const char* names[] = { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" };
        std::map<std::string, std::string> saved;

        JUCE_DECLARE_NON_COPYABLE (ProxyVariables)
    };
}

// A proxy on loopback is the user's own route and is used; it is asked for a
// named host, but never for a target the rule refuses, asked directly or
// through a redirect.
TEST (Download, AProxyIsUsedAndAskedOnlyForTargetsTheRuleAllows)
{
    LoopbackServer origin, second (0, "127.0.0.2"), ipv6 (0, "::1");
    ASSERT_TRUE (second.isListening());
    second.serve ("/x", body);
    ipv6.serve ("/x", body);
    origin.serve ("/to-name", redirectTo ("https://a.example/y.wav"));

    for (const auto* variable : { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
    {
        LoopbackProxy proxy;
        const ProxyVariables variables { { variable, proxy.address() } };
        EXPECT_TRUE (fetchWhole ("https://a.example/x.wav").isEmpty());   // the proxy cannot reach it
        EXPECT_TRUE (fetchWhole (origin.url ("/to-name")).isEmpty());
        EXPECT_EQ (proxy.requests().joinIntoString (", "), "CONNECT a.example:443, CONNECT a.example:443") << variable;
    }

    LoopbackProxy proxy;
    const ProxyVariables variables { { "https_proxy", proxy.address() } };
    const auto p2 = juce::String (second.portNumber()), p6 = juce::String (ipv6.portNumber());
    const juce::StringArray refused {
        "https://127.0.0.2:" + p2 + "/x", "https://0x7f000002:" + p2 + "/x", "https://2130706434:" + p2 + "/x",
        "https://localhost:" + p2 + "/x", "https://a.localhost:" + p2 + "/x", "https://[::1]:" + p6 + "/x",
        "https://[::ffff:127.0.0.2]:" + p2 + "/x", "https://0.0.0.0:" + p2 + "/x", "https://169.254.169.254/x",
    };

    for (int i = 0; i < refused.size(); ++i)
    {
        origin.serve ("/hop" + juce::String (i), redirectTo (refused[i]));
        EXPECT_TRUE (fetchWhole (refused[i]).isEmpty()) << refused[i];
        EXPECT_TRUE (fetchWhole (origin.url ("/hop" + juce::String (i))).isEmpty()) << "redirect to " << refused[i];
    }

    EXPECT_TRUE (proxy.requests().isEmpty()) << proxy.requests().joinIntoString (", ");
    EXPECT_EQ (second.totalRequests() + ipv6.totalRequests(), 0);
}

// The plain "http://localhost" form names this machine: it is fetched
// directly, never from a proxy that would take it to its own machine.
TEST (Download, TheLocalhostFormNeverGoesThroughAProxy)
{
    LoopbackProxy proxy;
    LoopbackServer server;
    server.serve ("/x", body);
    server.serve ("/to-x", redirectTo (server.url ("/x")));

    for (const auto* variable : { "http_proxy", "all_proxy", "ALL_PROXY" })
    {
        const ProxyVariables variables { { variable, proxy.address() } };
        EXPECT_EQ (fetchWhole (server.url ("/x")), body) << variable;
        EXPECT_EQ (fetchWhole (server.url ("/to-x")), body) << variable;
    }

    EXPECT_TRUE (proxy.requests().isEmpty()) << proxy.requests().joinIntoString (", ");
    EXPECT_EQ (server.requestsFor ("/x"), 6);
}

TEST (Download, ChoosesTheValidatorARangeIsAskedAgainstWith)
{
    struct ValidatorCase { const char* entityTag; const char* lastModified; const char* validator; };
    const ValidatorCase cases[] = {
        { "\"a1\"",   "Mon, 01 Dec 2025 10:00:00 GMT", "\"a1\"" },
        { "W/\"a1\"", "Mon, 01 Dec 2025 10:00:00 GMT", "Mon, 01 Dec 2025 10:00:00 GMT" },   // a weak tag may not stand in If-Range
        { "W/\"a1\"", "",                              "" },
        { "",         "Mon, 01 Dec 2025 10:00:00 GMT", "Mon, 01 Dec 2025 10:00:00 GMT" },
        { "",         "",                              "" },
        { "\"\"",     "Mon, 01 Dec 2025 10:00:00 GMT", "Mon, 01 Dec 2025 10:00:00 GMT" },   // an empty tag names nothing
        { "\"\"",     "",                              "" },
    };

    for (const auto& c : cases)
    {
        FetchAnswer answer;
        answer.entityTag = c.entityTag;
        answer.lastModified = c.lastModified;
        EXPECT_EQ (rangeValidator (answer), juce::String (c.validator)) << c.entityTag << " " << c.lastModified;
    }
}

// Every validator a later answer carries must be the first answer's,
// whichever one was asked under; nothing passes after a first answer that
// had none.
TEST (Download, TellsALaterAnswerOfTheSameFileByEveryValidatorItCarries)
{
    const juce::String monday = "Mon, 01 Dec 2025 10:00:00 GMT", tuesday = "Tue, 02 Dec 2025 10:00:00 GMT";

    struct SameFileCase { const char* name; juce::String tag, date, laterTag, laterDate; bool same; };
    const SameFileCase cases[] = {
        { "tag and date kept",        "\"a\"",   monday, "\"a\"",   monday,  true  },
        { "tag kept, no date later",  "\"a\"",   monday, "\"a\"",   "",      true  },
        { "date kept, no tag at all", "",        monday, "",        monday,  true  },
        { "tag changed",              "\"a\"",   monday, "\"b\"",   monday,  false },
        { "date changed, tag kept",   "\"a\"",   monday, "\"a\"",   tuesday, false },
        { "empty tag, date changed",  "\"\"",    monday, "\"\"",    tuesday, false },
        { "empty tag, date kept",     "\"\"",    monday, "\"\"",    monday,  true  },
        { "weak tag changed",         "W/\"a\"", monday, "W/\"b\"", monday,  false },
        { "tag dropped later",        "\"a\"",   "",     "",        "",      false },
        { "a tag appears later",      "",        monday, "\"b\"",   monday,  false },
        { "only an empty tag",        "\"\"",    "",     "\"\"",    "",      false },
        { "nothing at all",           "",        "",     "",        "",      false },
    };

    for (const auto& c : cases)
    {
        FetchAnswer first, later;
        first.entityTag = c.tag;
        first.lastModified = c.date;
        later.entityTag = c.laterTag;
        later.lastModified = c.laterDate;
        EXPECT_EQ (isSameFile (first, later), c.same) << c.name;
    }
}

// A file replaced between two range requests is never read as one: every
// later answer must carry the first one's validator and length, and is
// asked for under If-Range.
TEST (SourceStream, FailsWhenTheFileChangesBetweenRequests)
{
    TemporaryHome home;
    const auto before = countingBody (1 << 20);
    auto after = countingBody ((1 << 20) + 1);
    after.removeSection (0, 1);   // the same length, other bytes
    const juce::String monday = "Mon, 01 Dec 2025 10:00:00 GMT", tuesday = "Tue, 02 Dec 2025 10:00:00 GMT";

    struct ChangeCase
    {
        const char* name;
        juce::String entityTag, changedEntityTag, lastModified, changedLastModified;
        bool honoursIfRange;
        juce::MemoryBlock changedBody;
        bool changes;
    };
    const ChangeCase cases[] = {
        { "tag, If-Range honoured",   "\"v1\"", "\"v2\"", "", "", true,  after, true },
        { "tag, If-Range ignored",    "\"v1\"", "\"v2\"", "", "", false, after, true },
        { "date, If-Range honoured",  "", "", monday, tuesday,    true,  after, true },
        { "date, If-Range ignored",   "", "", monday, tuesday,    false, after, true },
        { "empty tag, date, honoured", "\"\"", "\"\"", monday, tuesday, true, after, true },
        { "empty tag, date, ignored", "\"\"", "\"\"", monday, tuesday, false, after, true },
        { "tag kept, date changed",   "\"v1\"", "\"v1\"", monday, tuesday, false, after, true },
        { "tag, the same file",       "\"v1\"", "\"v1\"", "", "", true,  before, false },
    };

    for (const auto& c : cases)
    {
        LoopbackServer server;
        LoopbackServer::Response ranged;
        ranged.body = before;
        ranged.acceptsRanges = true;
        ranged.entityTag = c.entityTag;
        ranged.lastModified = c.lastModified;
        ranged.honoursIfRange = c.honoursIfRange;
        ranged.changedBody = c.changedBody;
        ranged.changedEntityTag = c.changedEntityTag;
        ranged.changedLastModified = c.changedLastModified;
        server.serve ("/source", ranged);

        SourceStream stream (server.url ("/source"), home.library().getChildFile ("x"));
        ASSERT_TRUE (stream.open()) << c.name;
        ASSERT_EQ (stream.getTotalLength(), (juce::int64) before.getSize()) << c.name;

        juce::MemoryBlock read;
        char piece[100000];
        while (! stream.isExhausted())
            if (const auto count = stream.read (piece, sizeof (piece)); count > 0)
                read.append (piece, (size_t) count);

        EXPECT_EQ (stream.failed(), c.changes) << c.name;
        EXPECT_STREQ (reasonName (stream.whyFailed().reason), c.changes ? "source-changed" : "") << c.name;
        EXPECT_EQ (read == before, ! c.changes) << c.name;

        if (c.changes && ! read.isEmpty())
        {
            // Nothing of the other file was handed out.
            EXPECT_LE (read.getSize(), (size_t) 256 * 1024) << c.name;
            EXPECT_EQ (std::memcmp (read.getData(), before.getData(), read.getSize()), 0) << c.name;
        }

        const auto askedUnder = c.entityTag.isNotEmpty() && c.entityTag != "\"\"" ? c.entityTag : c.lastModified;
        EXPECT_TRUE (server.lastRequestFor ("/source").contains ("\r\nIf-Range: " + askedUnder))
            << c.name << ": " << server.lastRequestFor ("/source");
    }
}

// A server that tells no validator cannot say that a later range is of the
// same file: the source is read with one request, whole, into a scratch
// copy, and is then one file, whatever the server does next. A source the
// first answer holds whole needs no second request.
TEST (SourceStream, ReadsASourceWithoutValidatorsWithOneRequest)
{
    TemporaryHome home;
    const auto before = countingBody (1 << 20);
    auto after = countingBody ((1 << 20) + 1);
    after.removeSection (0, 1);   // the same length, other bytes

    struct NoValidatorCase { const char* name; juce::MemoryBlock body, changedBody; int requests; };
    const NoValidatorCase cases[] = {
        { "the same length", before, after, 2 },
        { "a new length", before, countingBody (1 << 19), 2 },
        { "unchanged", before, {}, 2 },
        { "held by the first answer", countingBody (1000), countingBody (1001), 1 },
    };

    for (const auto& c : cases)
    {
        LoopbackServer server;
        LoopbackServer::Response ranged;
        ranged.body = c.body;
        ranged.acceptsRanges = true;
        ranged.tellsValidators = false;
        if (! c.changedBody.isEmpty())
            ranged.changedBody = c.changedBody;
        server.serve ("/source", ranged);

        {
            JobProgress progress;
            SourceStream::Options options;
            options.progress = &progress;
            SourceStream stream (server.url ("/source"), home.library().getChildFile ("x"), options);
            ASSERT_TRUE (stream.open()) << c.name;
            EXPECT_TRUE (c.requests == 1 || ! stream.readsRanges()) << c.name;

            // The source's bytes are counted once, the first answer's not again,
            // against the size of the answer that was read, not the first one's.
            EXPECT_EQ (progress.done[(int) JobProgress::Stage::download].load(), stream.getTotalLength()) << c.name;
            EXPECT_EQ (progress.total[(int) JobProgress::Stage::download].load(), stream.getTotalLength()) << c.name;

            // Forward, backward, and from the middle: always the one answer's bytes.
            juce::MemoryBlock read;
            stream.setPosition (stream.getTotalLength() / 2);
            char piece[100000];
            const auto middle = stream.read (piece, sizeof (piece));
            stream.setPosition (0);
            stream.readIntoMemoryBlock (read);

            const auto& expected = c.requests == 1 || c.changedBody.isEmpty() ? c.body : c.changedBody;
            EXPECT_TRUE (read == expected) << c.name << ": " << read.getSize() << " bytes";
            ASSERT_GT (middle, 0) << c.name;
            EXPECT_EQ (std::memcmp (piece, static_cast<const char*> (expected.getData()) + expected.getSize() / 2, (size_t) middle), 0) << c.name;
            EXPECT_FALSE (stream.failed()) << c.name;
            EXPECT_EQ (server.requestsFor ("/source"), c.requests) << c.name;
        }

        EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty()) << c.name;
    }
}

// A source without validators is copied whole; one whose first answer says
// it is larger than the library's disk can hold is not copied at all, so the
// job fails before the disk is filled to its margin. Read in a child whose
// files cannot grow past 256 MiB, so that a copy that starts ends there.
TEST (SourceStream, CopiesNoSourceWithoutValidatorsLargerThanTheDiskHolds)
{
    TemporaryHome home;
    LoopbackServer server;
    LoopbackServer::Response huge;
    huge.acceptsRanges = true;
    huge.tellsValidators = false;
    huge.generatedLength = juce::int64 (1) << 50;
    huge.generate = [] (juce::int64 offset, char* destination, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            destination[i] = (char) ((offset + (juce::int64) i) & 0x7f);
    };
    server.serve ("/huge", huge);

    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::alarm (120);
        const rlimit fileSize { rlim_t (256) << 20, rlim_t (256) << 20 };
        ::setrlimit (RLIMIT_FSIZE, &fileSize);
        std::signal (SIGXFSZ, SIG_IGN);
        auto opened = false;
        {
            SourceStream stream (server.url ("/huge"), home.library().getChildFile ("x"));
            opened = stream.open();
        }
        std::_Exit (opened ? 1 : 0);
    }

    int status = 0;
    ::waitpid (child, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    EXPECT_LT (server.bytesSentFor ("/huge"), juce::int64 (16) << 20) << "bytes sent before the copy failed";
    EXPECT_TRUE (home.library().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty());
}

// The slow-transfer rule judges a source over all its requests: a server
// that answers each one quickly but with little, or with a single byte each
// time, does not hold the job beyond the rule's window of fetching.
TEST (SourceStream, GivesUpOnASourceSlowerThanTheRuleOverAllItsRequests)
{
    TemporaryHome home;
    LoopbackServer server;
    LoopbackServer::Response trickle;
    trickle.body = countingBody (200000);
    trickle.acceptsRanges = true;
    trickle.bytesPerSecond = 20000;
    server.serve ("/trickle", trickle);

    LoopbackServer::Response oneByte;
    oneByte.body = countingBody (1 << 20);
    oneByte.acceptsRanges = true;
    oneByte.oneBytePerRange = true;
    server.serve ("/one-byte", oneByte);

    for (const auto* path : { "/trickle", "/one-byte" })
    {
        SourceStream::Options options;
        options.blockBytes = 4096;          // each request of the trickle ends well inside the window
        options.blocksPerRequest = 1;
        options.slowTransfers = { 1.0, 60 * 1024 };
        SourceStream stream (server.url (path), home.library().getChildFile ("x"), options);

        const auto started = juce::Time::getMillisecondCounter();
        auto read = (juce::int64) 0;

        if (stream.open())
        {
            char piece[4096];
            while (! stream.isExhausted() && juce::Time::getMillisecondCounter() - started < 60000)
                read += juce::jmax (0, stream.read (piece, sizeof (piece)));

            EXPECT_TRUE (stream.failed()) << path;
            EXPECT_TRUE (stream.isExhausted()) << path;
        }

        EXPECT_LT (read, (juce::int64) 200000) << path;
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 30000u) << path;
    }
}

// A server that answers the first range request with the whole body has it
// read from the one scratch copy it spilled into, fetched once.
TEST (SourceStream, AWholeBodyInTheFirstAnswerIsKeptInOneScratchCopy)
{
    TemporaryHome home;
    const auto body = countingBody (3 * 1024 * 1024);
    LoopbackServer server;
    LoopbackServer::Response whole;
    whole.body = body;
    whole.acceptsRanges = true;
    whole.rangeFault = LoopbackServer::Response::RangeFault::wholeRange;
    whole.faultyRequest = 1;
    server.serve ("/whole", whole);

    const auto filesInLibrary = [&home] { return home.library().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(); };

    {
        SourceStream stream (server.url ("/whole"), home.library().getChildFile ("x"));
        ASSERT_TRUE (stream.open());
        EXPECT_FALSE (stream.readsRanges());
        ASSERT_EQ (stream.getTotalLength(), (juce::int64) body.getSize());

        juce::MemoryBlock read;
        stream.readIntoMemoryBlock (read);
        EXPECT_TRUE (read == body);
        EXPECT_EQ (filesInLibrary(), 1);
        EXPECT_EQ (server.requestsFor ("/whole"), 1);
    }

    EXPECT_EQ (filesInLibrary(), 0);
}

namespace
{
    // The character type of the user's locale, as a host program sets it
    // (libcurl maps an international name to ASCII only in a UTF-8 locale);
    // the test's own comes back afterwards.
    class Utf8Locale
    {
    public:
        Utf8Locale() : saved (std::setlocale (LC_CTYPE, nullptr))  { std::setlocale (LC_CTYPE, "C.UTF-8"); }
        ~Utf8Locale()                                               { std::setlocale (LC_CTYPE, saved.c_str()); }

    private:
        std::string saved;

        JUCE_DECLARE_NON_COPYABLE (Utf8Locale)
    };
}

// Full-width digits and letters and ideographic dots are mapped to ASCII
// before the proxy is asked: loopback written in them is still loopback.
TEST (Download, AProxyIsNotAskedForLoopbackWrittenInOtherCharacters)
{
    const Utf8Locale locale;
    LoopbackServer origin, second (0, "127.0.0.2");
    ASSERT_TRUE (second.isListening());
    second.serve ("/x", body);
    LoopbackProxy proxy;
    const ProxyVariables variables { { "https_proxy", proxy.address() } };
    const auto port = ":" + juce::String (second.portNumber()) + "/x";
    const juce::StringArray refused {
        "https://" + juce::String::fromUTF8 ("\uff11\uff12\uff17.0.0.2") + port,
        "https://" + juce::String::fromUTF8 ("127\u30020\u30020\u30022") + port,
        "https://" + juce::String::fromUTF8 ("\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54") + port,
    };

    for (int i = 0; i < refused.size(); ++i)
    {
        origin.serve ("/hop" + juce::String (i), redirectTo (refused[i]));
        EXPECT_TRUE (fetchWhole (refused[i]).isEmpty()) << refused[i];
        EXPECT_TRUE (fetchWhole (origin.url ("/hop" + juce::String (i))).isEmpty()) << "redirect to " << refused[i];
    }

    EXPECT_TRUE (proxy.requests().isEmpty()) << proxy.requests().joinIntoString (", ");
    EXPECT_EQ (second.totalRequests(), 0);
}

// A SOCKS proxy is asked for the name: a name resolved here and sent as an
// address could be loopback or a private network that nothing judged.
TEST (Download, ASocksProxyIsAskedForTheNameItself)
{
    for (const auto* scheme : { "socks5", "socks5h", "socks4", "socks4a", "socks" })
    {
        LoopbackProxy proxy;
        const ProxyVariables variables { { "all_proxy", proxy.address (scheme) } };
        EXPECT_TRUE (fetchWhole ("https://a.example/x.wav").isEmpty());
        const auto version = juce::String (scheme).startsWith ("socks5") ? "SOCKS5" : "SOCKS4";
        EXPECT_EQ (proxy.requests().joinIntoString (", "), version + juce::String (" a.example:443")) << scheme;
    }
}
