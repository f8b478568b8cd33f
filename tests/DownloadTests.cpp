// What a server can do to a download: names it must be sent, redirects out of
// the accepted addresses, trickling, bodies without a length.
#include <gtest/gtest.h>
#include "export/Download.h"
#include "library/AcceptedAddress.h"
#include "support/LoopbackServer.h"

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

    struct FetchCase { juce::String path; bool fetched; };
    const FetchCase cases[] = {
        { "/a b.wav",            true  },
        { "/q.wav?n=Hello World", true },
        { "/c%20d.wav",          true  },
        { "/to-ok",              true  },
        { "/relative",           true  },
        { "/chain2",             true  },    // five redirects
        { "/chain1",             false },    // six
        { "/to-loopback-ip",     false },
        { "/to-ipv6",            false },
        { "/to-plain-http",      false },
        { "/to-file",            false },
    };

    for (const auto& c : cases)
    {
        MemoryClaim memory;
        EXPECT_EQ (downloadToMemory (server.url (c.path), memory) == body, c.fetched) << c.path;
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
    MemoryClaim memory;
    EXPECT_TRUE (downloadToMemory (server.url ("/trickle"), memory, { 1.0, 100 }).isEmpty());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);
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

        MemoryClaim memory;
        EXPECT_TRUE (downloadToMemory (spellings[i], memory).isEmpty()) << spellings[i];
        EXPECT_TRUE (downloadToMemory (accepted.url ("/hop" + juce::String (i)), memory).isEmpty()) << "redirect to " << spellings[i];
    }

    EXPECT_EQ (second.totalRequests() + ipv6.totalRequests() + behindAlias.totalRequests(), 0);
}
