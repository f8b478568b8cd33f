/*
 * Sorts IP addresses into kinds of network and decides, from that kind and from where earlier
 * redirects were served, whether a connection may go ahead. Socket addresses and literal addresses
 * in host text end in the same two classifiers, so both routes give the same answer. The caller
 * carries the redirect history: it passes the chain through afterHop once a hop is served and
 * hands the result to the next decision. Nothing here keeps state or resolves names.
 */
#include "network/ConnectionRule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
    NetworkPlace placeOfIPv4 (juce::uint32 a)
    {
        const auto inNetwork = [a] (juce::uint32 network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };

        if (inNetwork (0x7f000000, 8))                   return NetworkPlace::loopback;
        if (inNetwork (0x00000000, 8))                   return NetworkPlace::unspecified;    // 0.0.0.0 reaches this machine
        if (inNetwork (0xa9fe0000, 16))                  return NetworkPlace::linkLocal;
        if (inNetwork (0xe0000000, 4) || a == 0xffffffff) return NetworkPlace::multicast;
        if (inNetwork (0x0a000000, 8) || inNetwork (0xac100000, 12) || inNetwork (0xc0a80000, 16)
            || inNetwork (0x64400000, 10) || inNetwork (0xc6120000, 15))
            return NetworkPlace::privateNetwork;

        return NetworkPlace::publicNetwork;
    }

    NetworkPlace placeOfIPv6 (const juce::uint8* b)
    {
        static constexpr juce::uint8 mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        static constexpr juce::uint8 zeros[15] = {};

        if (std::memcmp (b, mappedPrefix, 12) == 0)
            return placeOfIPv4 (juce::ByteOrder::bigEndianInt (b + 12));

        if (std::memcmp (b, zeros, 15) == 0)
            return b[15] == 1 ? NetworkPlace::loopback : NetworkPlace::unspecified;

        // The IPv4-compatible form "::a.b.c.d": the same IPv4 address to a
        // stack that still routes it.
        if (std::memcmp (b, zeros, 12) == 0)
            return placeOfIPv4 (juce::ByteOrder::bigEndianInt (b + 12));

        if (b[0] == 0xff)                          return NetworkPlace::multicast;
        // The mask keeps the top two bits of the second byte, completing a 10-bit prefix: fe80 to
        // febf match.
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return NetworkPlace::linkLocal;
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return NetworkPlace::privateNetwork;    // site-local
        if ((b[0] & 0xfe) == 0xfc)                 return NetworkPlace::privateNetwork;

        return NetworkPlace::publicNetwork;
    }
}

NetworkPlace placeOf (const sockaddr& address)
{
    if (address.sa_family == AF_INET)
        return placeOfIPv4 (ntohl (reinterpret_cast<const sockaddr_in&> (address).sin_addr.s_addr));

    if (address.sa_family == AF_INET6)
        return placeOfIPv6 (reinterpret_cast<const sockaddr_in6&> (address).sin6_addr.s6_addr);

    // mayConnect refuses this place, so an unknown family is never connected to.
    return NetworkPlace::unspecified;
}

std::optional<NetworkPlace> placeNamedBy (const juce::String& host)
{
    auto name = host;

    // inet_pton takes neither brackets nor a zone, so "[fe80::1%eth0]" becomes "fe80::1".
    if (name.startsWithChar ('[') && name.endsWithChar (']'))
        name = name.substring (1, name.length() - 1).upToFirstOccurrenceOf ("%", false, false);
    else if (name.endsWithChar ('.'))
        name = name.dropLastCharacters (1);

    if (name.equalsIgnoreCase ("localhost") || name.endsWithIgnoreCase (".localhost"))
        return NetworkPlace::loopback;

    // inet_aton reads every IPv4 form a resolver takes as an address.
    if (in_addr v4 {}; name.containsOnly ("0123456789abcdefABCDEFxX.") && ::inet_aton (name.toRawUTF8(), &v4) != 0)
        return placeOfIPv4 (ntohl (v4.s_addr));

    if (in6_addr v6 {}; ::inet_pton (AF_INET6, name.toRawUTF8(), &v6) == 1)
        return placeOfIPv6 (v6.s6_addr);

    return std::nullopt;
}

RedirectChain afterHop (RedirectChain earlier, NetworkPlace servedFrom)
{
    // Flags are set but never cleared: a public hop still counts after later ones.
    earlier.reachedBeyondLoopback = earlier.reachedBeyondLoopback || servedFrom != NetworkPlace::loopback;
    earlier.reachedPublic = earlier.reachedPublic || servedFrom == NetworkPlace::publicNetwork;
    return earlier;
}

bool mayConnect (NetworkPlace place, bool isLocalhostForm, RedirectChain earlier)
{
    if (isLocalhostForm)
        return place == NetworkPlace::loopback && ! earlier.reachedBeyondLoopback;

    switch (place)
    {
        case NetworkPlace::publicNetwork:  return true;
        case NetworkPlace::privateNetwork: return ! earlier.reachedPublic;
        case NetworkPlace::loopback:
        case NetworkPlace::linkLocal:
        case NetworkPlace::unspecified:
        case NetworkPlace::multicast:      break;
    }

    return false;
}

bool mayAskProxyFor (const juce::String& host, RedirectChain earlier)
{
    const auto place = placeNamedBy (host);
    // Passing false refuses a host that names loopback, even "localhost", which a direct
    // connection may reach.
    return ! place.has_value() || mayConnect (*place, false, earlier);
}
