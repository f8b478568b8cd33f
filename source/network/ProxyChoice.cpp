/*
 * Reads the proxy settings from environment variables and picks from them the proxy for one
 * address. Reading and choosing are separate steps: chooseProxy works only on the settings it is
 * handed. It goes from the exceptions to the scheme's own proxy and then to the general one, and
 * rewrites the scheme of the result last. Host and exception entries are compared as binary
 * addresses when the host is numeric, and as names otherwise.
 */
#include "network/ProxyChoice.h"
#include "network/AcceptedAddress.h"

#include <arpa/inet.h>
#include <cstdlib>

namespace
{
    juce::String variable (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // An empty lower-case variable does not hide the upper-case one, since variable() gives an
    // empty string for both unset and empty.
    juce::String firstSet (const char* lowerCase, const char* upperCase)
    {
        const auto value = variable (lowerCase);
        return value.isNotEmpty() || upperCase == nullptr ? value : variable (upperCase);
    }

    // Family 0 marks text that is no numeric address; an IPv4 address fills only the first four
    // bytes.
    struct Address
    {
        int family = 0;
        juce::uint8 bytes[16] = {};
    };

    Address readAddress (const juce::String& text)
    {
        Address address;

        if (::inet_pton (AF_INET, text.toRawUTF8(), address.bytes) == 1)
            address.family = AF_INET;
        else if (::inet_pton (AF_INET6, text.toRawUTF8(), address.bytes) == 1)
            address.family = AF_INET6;

        return address;
    }

    bool inNetwork (const Address& host, const juce::String& entry)
    {
        const auto network = readAddress (entry.upToFirstOccurrenceOf ("/", false, false));
        const auto length = host.family == AF_INET ? 32 : 128;
        auto bits = entry.contains ("/") ? entry.fromFirstOccurrenceOf ("/", false, false).getIntValue() : length;

        if (network.family != host.family)
            return false;

        // Without this, a length of zero or less would skip the loop and match every host of the
        // family, and one too long would read past the address bytes.
        if (bits <= 0 || bits > length)
            bits = length;

        for (int i = 0; i < bits; ++i)
        {
            // Bits count from the top of each byte: bit 9 is mask 0x40 in byte 1.
            const auto mask = (juce::uint8) (0x80 >> (i % 8));

            if ((host.bytes[i / 8] & mask) != (network.bytes[i / 8] & mask))
                return false;
        }

        return true;
    }

    // A SOCKS proxy of the kinds that have libcurl resolve the name here and
    // send the address (socks4, socks, socks5) is asked for the name instead
    // (socks4a, socks5h): the address would pass unjudged, since the only
    // connection opened is to the proxy.
    juce::String withNamesResolvedByTheProxy (const juce::String& proxy)
    {
        const auto scheme = proxy.upToFirstOccurrenceOf ("://", false, false);
        const auto rest = proxy.fromFirstOccurrenceOf ("://", true, false);

        if (! proxy.contains ("://"))
            return proxy;
        if (scheme.equalsIgnoreCase ("socks5"))
            return "socks5h" + rest;
        if (scheme.equalsIgnoreCase ("socks4") || scheme.equalsIgnoreCase ("socks"))
            return "socks4a" + rest;

        return proxy;
    }

    bool isExcepted (juce::String host, const juce::String& exceptions)
    {
        if (exceptions.trim() == "*")
            return true;

        // inet_pton takes an IPv6 address only without its brackets.
        if (host.startsWithChar ('['))
            host = host.substring (1).upToFirstOccurrenceOf ("]", false, false);
        else if (host.endsWithChar ('.'))
            host = host.dropLastCharacters (1);

        const auto address = readAddress (host);

        for (auto entry : juce::StringArray::fromTokens (exceptions, ", \t", {}))
        {
            // A numeric host never reaches the name comparison, where the entry "0.0.1" would
            // match the end of 10.0.0.1.
            if (address.family != 0)
            {
                if (inNetwork (address, entry))
                    return true;

                continue;
            }

            if (entry.startsWithChar ('.'))
                entry = entry.substring (1);
            if (entry.endsWithChar ('.'))
                entry = entry.dropLastCharacters (1);

            // The added dot lets "example.com" cover "a.example.com" but not "myexample.com".
            if (entry.isNotEmpty() && (host.equalsIgnoreCase (entry) || host.endsWithIgnoreCase ("." + entry)))
                return true;
        }

        return false;
    }
}

ProxyEnvironment readProxyEnvironment()
{
    // Never HTTP_PROXY in capitals: a CGI program gets the request's "Proxy:" header under that name.
    return { variable ("http_proxy"), firstSet ("https_proxy", "HTTPS_PROXY"), firstSet ("all_proxy", "ALL_PROXY"),
             firstSet ("no_proxy", "NO_PROXY") };
}

juce::String chooseProxy (const juce::String& address, const ProxyEnvironment& environment)
{
    if (isLocalhostAddress (address))
        return {};

    const auto parsed = parseAddress (withIllegalCharactersEncoded (address));

    if (! parsed.valid || isExcepted (parsed.host, environment.exceptions))
        return {};

    // Any other scheme has no proxy of its own and falls to forAll.
    const auto own = parsed.scheme == "https" ? environment.forHttps
                   : parsed.scheme == "http"  ? environment.forHttp
                                              : juce::String();
    return withNamesResolvedByTheProxy (own.isNotEmpty() ? own : environment.forAll);
}
