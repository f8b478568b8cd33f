#include <gtest/gtest.h>
#include "network/AcceptedAddress.h"
#include "network/ConnectionRule.h"
#include "library/DragFile.h"
#include "library/LibraryFolder.h"
#include "library/LibraryNames.h"
#include "network/ProxyChoice.h"
#include "support/TemporaryHome.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST (AcceptedAddress, FollowsTheSchemeAndHostRule)
{
    struct AddressCase { const char* text; bool accepted; };

    const AddressCase cases[] = {
        { "https://a.example/x.wav",      true  },
        { "https://",                     false },    // no host to contact
        { "http://localhost",             true  },
        { "http://localhost:8080/a.wav",  true  },
        { "http://localhost/a",           true  },
        { "http://localhost?x=1",         true  },
        { "http://localhost#top",         true  },
        { "HTTPS://a.example/",           false },
        { "http://localhost.",            false },
        { "http://localhost.evil.example",false },
        { "http://localhostx",            false },
        { "http://localhost@evil.example",false },
        { "http://localhost:@127.0.0.2:8/x",   false },
        { "http://localhost:x@127.0.0.2/x",    false },
        { "http://localhost:8770@127.0.0.2/x", false },
        { "http://localhost:%40@0x7f000001/x", false },
        { "http://localhost:\\@127.0.0.1/x",   false },
        { "http://localhost:@[::1]/x",         false },
        { "http://localhost;@a.example/x",     false },
        { "http://127.0.0.1:8080/a",      false },
        { "http://a.example/",            false },
        { "ftp://a.example/x.wav",        false },
        { "javascript:alert(1)",          false },
        { "file:///etc/passwd",           false },
        { "",                             false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAcceptedAddress (c.text), c.accepted) << c.text;
}

// The page-side client judges addresses by the same rule before it asks:
// both read one table, so the two cannot drift apart.
TEST (AcceptedAddress, AgreesWithThePageSideTable)
{
    const auto table = juce::JSON::parse (juce::File (KELO_WEBAPP).getChildFile ("client/test/accepted-addresses.json"));
    const auto* cases = table["cases"].getArray();
    ASSERT_NE (cases, nullptr);
    ASSERT_GT (cases->size(), 20);

    for (const auto& c : *cases)
        EXPECT_EQ (isAcceptedAddress (c[0].toString()), (bool) c[1]) << c[0].toString();
}

// The host is read as libcurl contacts it: an international name in its
// ASCII form, mapped as libcurl maps it, so "\uff11\uff12\uff17.0.0.1" is 127.0.0.1.
TEST (AcceptedAddress, AHostIsReadAsTheNameThatIsContacted)
{
    struct HostCase { const char* address; const char* host; };
    const HostCase cases[] = {
        { "https://a.example/x",                          "a.example" },
        { "https://%61.example/x",                        "a.example" },
        { "https://\uff11\uff12\uff17.0.0.1/x",           "127.0.0.1" },
        { "https://127\u30020\u30020\u30021/x",              "127.0.0.1" },
        { "https://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/x", "localhost" },
        { "https://b\u00fccher.example/x",                 "xn--bcher-kva.example" },
        { "https://B\u00dcCHER.example/x",                 "xn--bcher-kva.example" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseAddress (withIllegalCharactersEncoded (juce::String::fromUTF8 (c.address))).host, juce::String (c.host)) << c.address;
}

// Text that is no UTF-8 (bytes a page's message can carry, or a host
// libcurl decoded from "%EF") names no host: it is refused, and never read
// past its end.
TEST (AcceptedAddress, AHostThatIsNoTextIsRefused)
{
    for (const std::string address : { "https://%EF.example/x", "https://a%80b.example/x", "http://localh\xef" "st%8080%a.wav",
                                       "http://localh\xef" "st:8080/a.wav", "https://b\xc3" "cher.example/x" })
    {
        const auto text = juce::String::fromUTF8 (address.data(), (int) address.size());
        EXPECT_EQ (parseAddress (text).host, juce::String()) << address;
        EXPECT_FALSE (isAcceptedAddress (text)) << address;
    }
}

namespace
{
    NetworkPlace placeOfText (const juce::String& text)
    {
        sockaddr_storage address {};
        auto* v4 = reinterpret_cast<sockaddr_in*> (&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*> (&address);

        if (::inet_pton (AF_INET, text.toRawUTF8(), &v4->sin_addr) == 1)
            v4->sin_family = AF_INET;
        else if (::inet_pton (AF_INET6, text.toRawUTF8(), &v6->sin6_addr) == 1)
            v6->sin6_family = AF_INET6;

        return placeOf (reinterpret_cast<const sockaddr&> (address));
    }
}

TEST (ConnectionRule, JudgesTheAddressThatIsConnectedTo)
{
    using P = NetworkPlace;
    struct PlaceCase { const char* address; NetworkPlace place; };
    const PlaceCase places[] = {
        { "127.0.0.1", P::loopback },       { "127.255.0.2", P::loopback },    { "::1", P::loopback },
        { "::ffff:127.0.0.1", P::loopback },{ "0.0.0.0", P::unspecified },     { "::", P::unspecified },
        { "169.254.169.254", P::linkLocal },{ "fe80::1", P::linkLocal },       { "224.0.0.1", P::multicast },
        { "255.255.255.255", P::multicast },{ "ff02::1", P::multicast },       { "10.1.2.3", P::privateNetwork },
        { "172.16.0.1", P::privateNetwork },{ "172.31.255.255", P::privateNetwork }, { "192.168.1.1", P::privateNetwork },
        { "fd00::1", P::privateNetwork },   { "172.32.0.1", P::publicNetwork }, { "93.184.216.34", P::publicNetwork },
        { "2001:db8::1", P::publicNetwork },{ "::ffff:10.0.0.1", P::privateNetwork },
        { "fec0::1", P::privateNetwork },   { "feff:ffff::1", P::privateNetwork }, { "fe7f::1", P::publicNetwork },
    };

    for (const auto& c : places)
        EXPECT_EQ (placeOfText (c.address), c.place) << c.address;
}

// The networks a carrier, a VPN mesh or a lab keeps to itself are private,
// and every IPv4 address is the same place written mapped into IPv6 or in
// the IPv4-compatible form.
TEST (ConnectionRule, SharedAndBenchmarkNetworksArePrivateInEveryForm)
{
    using P = NetworkPlace;
    struct PlaceCase { const char* address; NetworkPlace place; };
    const PlaceCase places[] = {
        { "100.64.0.1", P::privateNetwork },     { "100.127.255.255", P::privateNetwork },
        { "100.63.255.255", P::publicNetwork },  { "100.128.0.0", P::publicNetwork },
        { "198.18.0.1", P::privateNetwork },     { "198.19.255.255", P::privateNetwork },
        { "198.17.255.255", P::publicNetwork },  { "198.20.0.0", P::publicNetwork },
        { "10.1.2.3", P::privateNetwork },       { "172.16.0.1", P::privateNetwork },
        { "192.168.1.1", P::privateNetwork },    { "127.0.0.1", P::loopback },
        { "169.254.169.254", P::linkLocal },     { "224.0.0.1", P::multicast },
        { "0.1.2.3", P::unspecified },           { "93.184.216.34", P::publicNetwork },
    };

    for (const auto& c : places)
    {
        const juce::String text (c.address);
        EXPECT_EQ (placeOfText (text), c.place) << c.address;
        EXPECT_EQ (placeOfText ("::ffff:" + text), c.place) << "::ffff:" << c.address;
        EXPECT_EQ (placeOfText ("::" + text), c.place) << "::" << c.address;
    }
}

namespace
{
    // The chain after hops served from these places, in order.
    RedirectChain chainThrough (std::initializer_list<NetworkPlace> hops)
    {
        RedirectChain chain;
        for (const auto place : hops)
            chain = afterHop (chain, place);
        return chain;
    }
}

// The localhost form reaches loopback only, and only while every hop before
// was served from loopback; other forms never reach it; a private network is
// out of reach of a public server's redirect.
TEST (ConnectionRule, EachHopIsJudgedWithWhereTheHopsBeforeItWereServed)
{
    using P = NetworkPlace;
    struct HopCase { std::initializer_list<NetworkPlace> earlier; NetworkPlace place; bool isLocalhostForm, allowed; };
    const HopCase cases[] = {
        { {},                                P::loopback,       true,  true  },
        { { P::loopback },                   P::loopback,       true,  true  },
        { { P::loopback, P::loopback },      P::loopback,       true,  true  },
        { { P::publicNetwork },              P::loopback,       true,  false },
        { { P::privateNetwork },             P::loopback,       true,  false },
        { { P::loopback, P::publicNetwork }, P::loopback,       true,  false },
        { {},                                P::publicNetwork,  true,  false },
        { {},                                P::privateNetwork, true,  false },
        { {},                                P::loopback,       false, false },
        { {},                                P::linkLocal,      false, false },
        { {},                                P::unspecified,    false, false },
        { {},                                P::multicast,      false, false },
        { {},                                P::privateNetwork, false, true  },
        { { P::loopback },                   P::privateNetwork, false, true  },
        { { P::privateNetwork },             P::privateNetwork, false, true  },
        { { P::publicNetwork },              P::privateNetwork, false, false },
        { { P::publicNetwork, P::loopback }, P::privateNetwork, false, false },
        { { P::publicNetwork },              P::publicNetwork,  false, true  },
        { { P::loopback },                   P::publicNetwork,  false, true  },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (mayConnect (cases[i].place, cases[i].isLocalhostForm, chainThrough (cases[i].earlier)), cases[i].allowed) << "case " << i;
}

// The text of a host tells its place when it is an address in any spelling
// or a loopback name; any other name tells nothing before it is resolved.
TEST (ConnectionRule, ReadsThePlaceAHostNames)
{
    using P = NetworkPlace;
    struct NamedCase { const char* host; std::optional<NetworkPlace> place; };
    const NamedCase named[] = {
        { "127.0.0.2", P::loopback },          { "127.1", P::loopback },              { "0x7f000001", P::loopback },
        { "2130706434", P::loopback },         { "0177.0.0.1", P::loopback },         { "127.0.0.1.", P::loopback },
        { "[::1]", P::loopback },              { "::1", P::loopback },                { "[::ffff:127.0.0.1]", P::loopback },
        { "[fe80::1%eth0]", P::linkLocal },    { "localhost", P::loopback },          { "LocalHost.", P::loopback },
        { "a.localhost", P::loopback },        { "10.0.0.1", P::privateNetwork },     { "100.64.0.1.", P::privateNetwork },
        { "[fec0::1]", P::privateNetwork },    { "93.184.216.34", P::publicNetwork }, { "a.example", std::nullopt },
        { "localhost.example", std::nullopt }, { "1e100.net", std::nullopt },         { "", std::nullopt },
    };

    for (const auto& c : named)
        EXPECT_EQ (placeNamedBy (c.host), c.place) << c.host;
}

// A proxy is asked only for a target the rule allows, when the target's text
// names where it is; a name is the proxy's to resolve.
TEST (ConnectionRule, AProxyIsAskedOnlyForTargetsTheRuleAllows)
{
    using P = NetworkPlace;
    const RedirectChain fromPublic = afterHop ({}, P::publicNetwork);
    struct AskCase { const char* host; RedirectChain earlier; bool allowed; };
    const AskCase asks[] = {
        { "a.example", {}, true },          { "a.example", fromPublic, true },
        { "93.184.216.34", {}, true },      { "10.0.0.1", {}, true },
        { "10.0.0.1", fromPublic, false },  { "127.0.0.1", {}, false },
        { "localhost", {}, false },         { "[::1]", {}, false },
        { "169.254.169.254", {}, false },   { "0.0.0.0", {}, false },
    };

    for (const auto& c : asks)
        EXPECT_EQ (mayAskProxyFor (c.host, c.earlier), c.allowed) << c.host;
}

TEST (ConnectionRule, TheProxyIsChosenAsLibcurlReadsTheEnvironment)
{
    const ProxyEnvironment both { "http://h:1", "http://s:2", "", "" };
    const ProxyEnvironment allOnly { "", "", "socks5h://a:3", "" };
    const ProxyEnvironment excepting { "http://h:1", "http://s:2", "", "skip.example, .dot.example 10.0.0.0/8,::1 192.168.1.5" };

    struct ProxyCase { const char* address; const ProxyEnvironment& environment; const char* proxy; };
    const ProxyCase cases[] = {
        { "https://a.example/x",             both,      "http://s:2" },
        { "https://a.example/x",             allOnly,   "socks5h://a:3" },
        { "https://a.example/x",             {},        "" },
        { "http://localhost:8080/x",         both,      "" },      // this machine, never a proxy
        { "http://localhost:8080/x",         allOnly,   "" },
        { "http://localhost:@a.example/x",   both,      "http://h:1" },
        { "https://localhost/x",             both,      "http://s:2" },
        { "https://skip.example/x",          excepting, "" },
        { "https://a.skip.example/x",        excepting, "" },
        { "https://SKIP.example./x",         excepting, "" },
        { "https://noskip.example/x",        excepting, "http://s:2" },
        { "https://dot.example/x",           excepting, "" },
        { "https://10.2.3.4/x",              excepting, "" },
        { "https://11.2.3.4/x",              excepting, "http://s:2" },
        { "https://192.168.1.5/x",           excepting, "" },
        { "https://192.168.1.6/x",           excepting, "http://s:2" },
        { "https://[::1]/x",                 excepting, "" },
        { "https://[::2]/x",                 excepting, "http://s:2" },
        { "https://a.example/x",             { "", "http://s:2", "", " * " }, "" },
        { "https://a.example/x",             { "", "socks5://s:2", "", "" },  "socks5h://s:2" },
        { "https://a.example/x",             { "", "", "SOCKS5://u:p@a:3", "" }, "socks5h://u:p@a:3" },
        { "https://a.example/x",             { "", "", "socks4://a:3", "" },  "socks4a://a:3" },
        { "https://a.example/x",             { "", "", "socks://a:3", "" },   "socks4a://a:3" },
        { "https://a.example/x",             { "", "", "socks4a://a:3", "" }, "socks4a://a:3" },
        { "https://a.example/x",             { "", "", "socks5.example:3", "" }, "socks5.example:3" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chooseProxy (c.address, c.environment), juce::String (c.proxy)) << c.address;
}

TEST (LibraryNames, LegalNamesDropReservedCharactersAndKeepAShortExtension)
{
    const juce::String long200 = juce::String::repeatedString ("a", 196);

    struct NameCase { juce::String text, legal; };
    const NameCase cases[] = {
        { "a/b:c?",                 "abc" },
        { "My \"Song\" <1>|*",      "My Song 1" },
        { long200 + ".wav",         juce::String::repeatedString ("a", 124) + ".wav" },
        { long200 + "abcd",         juce::String::repeatedString ("a", 128) },
        { "",                       "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeLegalName (c.text), c.legal) << c.text;
}

TEST (LibraryNames, NamesFitALinuxFileNameAndStayVisible)
{
    const auto cjk90 = juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 90);   // 270 bytes
    const auto legal = makeLegalName (cjk90 + ".wav");
    EXPECT_LE ((int) legal.getNumBytesAsUTF8(), maximumNameBytes);
    EXPECT_TRUE (legal.endsWith (".wav"));
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (legal.toRawUTF8(), (int) legal.getNumBytesAsUTF8()));
    EXPECT_EQ (sanitiseTakeId (juce::String::repeatedString ("a", 300)).length(), maximumNameBytes);

    // The longest name, numbered, with its extension, as a scratch file: within 255 bytes.
    const auto longest = numberedLibraryName (makeLegalName (cjk90), ".flac", 99999);
    EXPECT_LE (1 + (int) longest.getNumBytesAsUTF8() + 35, 255);

    struct VisibleCase { const char* wished; const char* fallback; const char* visible; };
    const VisibleCase cases[] = {
        { "",            "id-1", "id-1" },
        { "..",          "id-1", "id-1" },
        { "../../x",     "id-1", "x" },
        { ".hidden",     "id-1", "hidden" },
        { "Song",        "id-1", "Song" },
        { "",            "..",   "Kelo" },
        { "/",           "",     "Kelo" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeVisibleName (c.wished, c.fallback), juce::String (c.visible)) << c.wished;
}

TEST (LibraryNames, TakeIdentifiersKeepOnlyLowerCaseLettersDigitsAndDashes)
{
    EXPECT_EQ (sanitiseTakeId ("Take_01"), "ake01");
    EXPECT_EQ (sanitiseTakeId ("ab-12 x"), "ab-12x");
    EXPECT_EQ (sanitiseTakeId ("../../ETC"), "");
    EXPECT_EQ (sanitiseTakeId ("Ä_ß!"), "");
}

TEST (LibraryNames, NumberedNamesFollowTheBracketRules)
{
    EXPECT_EQ (numberedLibraryName ("song", ".wav", 0), "song.wav");
    EXPECT_EQ (numberedLibraryName ("song", ".wav", 1), "song(2).wav");
    EXPECT_EQ (numberedLibraryName ("song", ".wav", 2), "song(3).wav");
    EXPECT_EQ (numberedLibraryName ("song (4)", ".wav", 1), "song (5).wav");
    EXPECT_EQ (numberedLibraryName ("song (x)", ".wav", 1), "song (x)(2).wav");
    EXPECT_EQ (numberedLibraryName ("a(2147483647)", ".wav", 1), "a(2147483648).wav");
    EXPECT_EQ (numberedLibraryName ("a(99999999999999999999)", ".wav", 1), "a(100000000000000000000).wav");
    EXPECT_EQ (numberedLibraryName ("a(007)", ".wav", 3), "a(10).wav");

    EXPECT_EQ (numberedDragCopyName ("My Song", ".wav", 0), "My Song.wav");
    EXPECT_EQ (numberedDragCopyName ("My Song", ".wav", 1), "My Song (2).wav");
}

TEST (LibraryFolder, ScratchFilesCarryTheWholeDecoration)
{
    struct NameCase { const char* name; bool ours; };
    const NameCase cases[] = {
        { ".song.wav.4242-7.part",        true  },
        { ".a.b.c.flac.1-123456789.part", true  },
        { "song.wav.4242-7.part",         false },    // not hidden: not ours
        { ".song.wav.part",               false },
        { ".notes.part",                  false },
        { ".song.wav.x-7.part",           false },
        { ".song.wav.4242-.part",         false },
        { ".song.wav.4242-7",             false },
        { "..4242-7.part",                false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isScratchFileName (c.name), c.ours) << c.name;

    TemporaryHome home;
    home.library().createDirectory();
    const auto ours = claimScratchFileBeside (home.library().getChildFile ("x.wav"));
    ASSERT_TRUE (ours.exists());
    EXPECT_TRUE (isScratchFileName (ours.file().getFileName()));
}

// Scratch files are removed by whether anyone holds their lock, not by the
// process id in their name: a writer in another process namespace (whose id
// means nothing here) keeps its file, and a user's file is never taken.
TEST (LibraryFolder, OnlyScratchFilesNobodyWritesAreRemoved)
{
    TemporaryHome home;
    const auto library = home.library();
    library.createDirectory();

    const auto lockedElsewhere = writeTextFile (library.getChildFile (".a.wav.999999999-1.part"), "being written");
    const auto abandoned = writeTextFile (library.getChildFile (".b.wav.999999999-2.part"), "killed writer");
    const auto usersOwn = writeTextFile (library.getChildFile (".notes.part"), "mine");
    const auto held = ::open (lockedElsewhere.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0);

    juce::Thread::sleep (2100);   // none of them changed a moment ago
    const auto fresh = claimScratchFileBeside (library.getChildFile ("c.wav"));
    const auto justCreated = writeTextFile (library.getChildFile (".d.wav.999999999-3.part"), "created a moment ago");

    removeAbandonedScratchFiles();

    EXPECT_TRUE (lockedElsewhere.existsAsFile());
    EXPECT_FALSE (abandoned.exists());
    EXPECT_TRUE (usersOwn.existsAsFile());
    EXPECT_TRUE (fresh.file().existsAsFile());
    EXPECT_TRUE (justCreated.existsAsFile());
    ::close (held);
}

TEST (LibraryFolder, LivesInTheMusicFolderOfTheCurrentHome)
{
    TemporaryHome home;
    EXPECT_EQ (getLibraryFolder(), home.library());
    EXPECT_EQ (getTakeStoreFolder(), home.library().getChildFile (".takes"));
    EXPECT_FALSE (home.library().exists());
}

TEST (LibraryFolder, UniqueFilesAreClaimedWithTheFirstFreeName)
{
    TemporaryHome home;

    EXPECT_EQ (getUniqueLibraryFile ("song", ".wav").getFileName(), "song.wav");
    EXPECT_EQ (getUniqueLibraryFile ("song", ".wav").getFileName(), "song(2).wav");
    EXPECT_EQ (getUniqueLibraryFile ("song", ".wav").getFileName(), "song(3).wav");
    EXPECT_TRUE (home.library().getChildFile ("song(3).wav").existsAsFile());

    writeTextFile (home.library().getChildFile ("song (4).wav"), "x");
    EXPECT_EQ (getUniqueLibraryFile ("song (4)", ".wav").getFileName(), "song (5).wav");

    home.library().getChildFile ("beat.flac").createDirectory();
    EXPECT_EQ (getUniqueLibraryFile ("beat", ".flac").getFileName(), "beat(2).flac");
}

TEST (LibraryFolder, ThreadsClaimingOneNameAtOnceEachGetTheirOwnFile)
{
    TemporaryHome home;
    constexpr int threadCount = 24;
    std::vector<juce::File> claimed (threadCount);
    std::vector<std::thread> threads;

    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back ([&claimed, i] { claimed[(size_t) i] = getUniqueLibraryFile ("loop", ".wav"); });
    for (auto& t : threads)
        t.join();

    std::set<juce::String> names;
    for (const auto& file : claimed)
    {
        EXPECT_TRUE (file.existsAsFile());
        names.insert (file.getFileName());
    }
    EXPECT_EQ (names.size(), (size_t) threadCount);
}

TEST (LibraryFolder, PreparingATakeCreatesTheStoreAndKeepsTheEarlierTakeUntilReplaced)
{
    TemporaryHome home;
    const auto take = prepareTakeFile ("abc", false);
    EXPECT_EQ (take, home.library().getChildFile (".takes/abc.wav"));
    EXPECT_TRUE (take.getParentDirectory().isDirectory());

    // The earlier take stays until a finished one is renamed over it.
    writeTextFile (take, "old rendering");
    EXPECT_EQ (prepareTakeFile ("abc", false).loadFileAsString(), "old rendering");
    EXPECT_EQ (prepareTakeFile ("abc", true).getFileName(), "abc.flac");

    // An empty folder in the way is removed.
    take.deleteFile();
    take.createDirectory();
    EXPECT_FALSE (prepareTakeFile ("abc", false).exists());
}

TEST (LibraryFolder, OnlyExistingFilesBelowTheLibraryCountAsInside)
{
    TemporaryHome home;
    const auto library = home.library();
    writeTextFile (library.getChildFile ("a.wav"), "a");
    writeTextFile (library.getChildFile ("sub/b.wav"), "b");
    writeTextFile (library.getChildFile (".takes/t.wav"), "t");
    const auto outside = writeTextFile (home.getFolder().getChildFile ("secret.txt"), "s");
    ::symlink (outside.getFullPathName().toRawUTF8(), library.getChildFile ("link.wav").getFullPathName().toRawUTF8());
    ::symlink (library.getChildFile ("a.wav").getFullPathName().toRawUTF8(), library.getChildFile ("inner-link.wav").getFullPathName().toRawUTF8());
    home.getFolder().getChildFile ("Music/KELO").createDirectory();
    writeTextFile (home.getFolder().getChildFile ("Music/KELO/c.wav"), "c");

    struct InsideCase { juce::String path; bool inside; };
    const auto root = library.getFullPathName();
    const InsideCase cases[] = {
        { root + "/a.wav",                 true  },
        { root + "/sub/b.wav",             true  },
        { root + "/.takes/t.wav",          true  },
        { root + "//sub/./b.wav",          true  },
        { root + "/inner-link.wav",        true  },
        { root + "/missing.wav",           false },
        { root + "/sub",                   false },
        { root,                            false },
        { root + "/../secret.txt",         false },
        { root + "/sub/../../secret.txt",  false },
        { root + "/link.wav",              false },
        { outside.getFullPathName(),       false },
        { home.getFolder().getFullPathName() + "/Music/KELO/c.wav", false },
        { "Music/Kelo/a.wav",              false },
        { "~/Music/Kelo/a.wav",            false },
        { "",                              false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isInsideLibrary (fileFromPagePath (c.path)), c.inside) << c.path;
}

TEST (LibraryFolder, WritesOnlyWhatLeavesAMarginFree)
{
    struct RoomCase { juce::int64 freeBytes, bytes; bool fits; };
    constexpr juce::int64 mib = 1 << 20;
    const RoomCase cases[] = {
        { 100 * mib,            10 * mib,            true  },
        { 74 * mib,             10 * mib,            false },   // 64 MiB margin and a hundredth
        { 75 * mib,             10 * mib,            true  },
        { 64 * mib,             0,                   true  },
        { 63 * mib,             0,                   false },
        { 5000 * mib,           4900 * mib,          false },
        { 0,                    1,                   false },
        { 200 * mib,            -1,                  false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (leavesRoom (c.freeBytes, c.bytes), c.fits) << c.freeBytes << " free, " << c.bytes << " to write";
}

TEST (DragFile, HandsOutLibraryFilesAndNamedCopiesOfTakes)
{
    TemporaryHome home;
    const auto library = home.library();
    const auto take = writeTextFile (library.getChildFile (".takes/abc.wav"), "first rendering");
    const auto saved = writeTextFile (library.getChildFile ("sub/kept.wav"), "kept");
    const auto takePath = take.getFullPathName();

    const auto first = resolveDragFile (takePath, "My Song");
    EXPECT_EQ (first, library.getChildFile ("My Song.wav"));
    EXPECT_EQ (first.loadFileAsString(), "first rendering");

    const auto modified = first.getLastModificationTime();
    EXPECT_EQ (resolveDragFile (takePath, "My Song"), first);
    EXPECT_EQ (first.getLastModificationTime(), modified);

    take.replaceWithText ("second rendering");
    const auto second = resolveDragFile (takePath, "My Song");
    EXPECT_EQ (second, library.getChildFile ("My Song (2).wav"));
    EXPECT_EQ (second.loadFileAsString(), "second rendering");
    EXPECT_EQ (first.loadFileAsString(), "first rendering");

    EXPECT_EQ (resolveDragFile (takePath, ""), take);
    EXPECT_EQ (resolveDragFile (saved.getFullPathName(), "Other"), saved);
    EXPECT_EQ (resolveDragFile (home.getFolder().getFullPathName() + "/nothing.wav", "x"), juce::File());
    EXPECT_EQ (resolveDragFile (library.getFullPathName() + "/.takes/../../../etc.wav", "x"), juce::File());
    EXPECT_EQ (resolveDragFile ("", "x"), juce::File());
}

// The named copy of a take of any size is made at once: another name for
// the same file, not a copy read and written on the message thread.
TEST (DragFile, ANamedCopyOfALargeTakeIsTheSameFile)
{
    TemporaryHome home;
    const auto take = writeTextFile (home.library().getChildFile (".takes/long.wav"), "");
    ASSERT_EQ (::truncate (take.getFullPathName().toRawUTF8(), (off_t) 2 << 30), 0);   // sparse: nothing stored

    const auto copy = resolveDragFile (take.getFullPathName(), "Live Set");
    ASSERT_EQ (copy, home.library().getChildFile ("Live Set.wav"));

    struct stat takeStatus {}, copyStatus {};
    ASSERT_EQ (::stat (take.getFullPathName().toRawUTF8(), &takeStatus), 0);
    ASSERT_EQ (::stat (copy.getFullPathName().toRawUTF8(), &copyStatus), 0);
    EXPECT_EQ (copyStatus.st_ino, takeStatus.st_ino);
    EXPECT_EQ (resolveDragFile (take.getFullPathName(), "Live Set"), copy);
}

// A take that is a symbolic link (to a file elsewhere in the library) is
// handed out as a second name for the file it leads to: a link to the link
// would resolve its relative target from the library folder instead.
TEST (DragFile, ANamedCopyOfALinkedTakeIsTheFileItLeadsTo)
{
    TemporaryHome home;
    const auto library = home.library();
    const auto rendered = writeTextFile (library.getChildFile ("renders/abc.wav"), "linked take");
    const auto take = library.getChildFile (".takes/abc.wav");
    ASSERT_TRUE (take.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink ("../renders/abc.wav", take.getFullPathName().toRawUTF8()), 0);

    const auto copy = resolveDragFile (take.getFullPathName(), "Linked");
    ASSERT_EQ (copy, library.getChildFile ("Linked.wav"));
    EXPECT_FALSE (copy.isSymbolicLink());
    EXPECT_EQ (copy.loadFileAsString(), "linked take");

    struct stat renderedStatus {}, copyStatus {};
    ASSERT_EQ (::stat (rendered.getFullPathName().toRawUTF8(), &renderedStatus), 0);
    ASSERT_EQ (::lstat (copy.getFullPathName().toRawUTF8(), &copyStatus), 0);
    EXPECT_EQ (copyStatus.st_ino, renderedStatus.st_ino);
}

TEST (DragFile, ReusesAnIdenticalNumberedCopy)
{
    TemporaryHome home;
    const auto library = home.library();
    const auto take = writeTextFile (library.getChildFile (".takes/abc.wav"), "take audio");
    writeTextFile (library.getChildFile ("My Song.wav"), "other audio");
    const auto copy = writeTextFile (library.getChildFile ("My Song (2).wav"), "take audio");

    EXPECT_EQ (resolveDragFile (take.getFullPathName(), "My Song"), copy);
    EXPECT_FALSE (library.getChildFile ("My Song (3).wav").exists());
}
