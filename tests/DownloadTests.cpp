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
