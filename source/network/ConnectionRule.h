#pragma once

#include <juce_core/juce_core.h>
#include <optional>

struct sockaddr;

/** Where an address that a name resolved to lies. */
enum class NetworkPlace { loopback, linkLocal, unspecified, multicast, privateNetwork, publicNetwork };

/** The place of an IPv4 or IPv6 socket address (an IPv4 address mapped into
    IPv6, or in the older IPv4-compatible form, counts as the IPv4 one);
    unspecified for any other family. Private networks are the ones a home,
    office, carrier or VPN keeps to itself: 10/8, 172.16/12, 192.168/16,
    100.64/10 (shared by carrier-grade NAT and VPN meshes), 198.18/15,
    fc00::/7 and the site-local fec0::/10.
*/
NetworkPlace placeOf (const sockaddr& address);

/** The place a host in an address names by its text alone: a literal IPv4
    address in any form the C library reads ("127.1", "0x7f000001"), an IPv6
    address with or without brackets, or "localhost" and the names below it,
    which resolve to loopback. A final dot changes nothing. Any other name
    tells nothing until it is resolved.
*/
std::optional<NetworkPlace> placeNamedBy (const juce::String& host);

/** Where the earlier hops of one download's redirects were served from. */
struct RedirectChain
{
    bool reachedBeyondLoopback = false;
    bool reachedPublic = false;
};

/** The chain once one more hop was served from this place. */
RedirectChain afterHop (RedirectChain earlier, NetworkPlace servedFrom);

/** Whether a download may connect to an address in this place, decided when
    libcurl is about to connect, so names that resolve (or later re-resolve)
    to this machine or its network are judged by where they lead:
    - the plain "http://localhost" form reaches loopback and nothing else, and
      only while every earlier hop was served from loopback too;
    - any other address never reaches loopback, link-local, unspecified or
      multicast addresses;
    - a private network is not reached by a redirect from a public address.
*/
bool mayConnect (NetworkPlace place, bool isLocalhostForm, RedirectChain earlier);

/** Whether a proxy may be asked for this host (in CONNECT, or an absolute-form
    request). The proxy itself is the user's own choice of route and is not
    judged; the host it is asked for is, by the rule above, when its text
    names the place. A name the proxy resolves cannot be judged here.
*/
bool mayAskProxyFor (const juce::String& host, RedirectChain earlier);
