#pragma once

#include <juce_core/juce_core.h>

/** The proxy settings of the environment, each read as libcurl reads it:
    http_proxy (lower case only), https_proxy or HTTPS_PROXY, all_proxy or
    ALL_PROXY, no_proxy or NO_PROXY. An empty variable counts as unset.
*/
struct ProxyEnvironment
{
    juce::String forHttp, forHttps, forAll, exceptions;
};

ProxyEnvironment readProxyEnvironment();

/** The proxy a request for this address goes through, or an empty string for
    none, chosen as libcurl chooses from the environment: the scheme's own
    proxy, else all_proxy, unless no_proxy lists the host. no_proxy holds
    names (each also covering the names below it; a leading dot changes
    nothing), addresses with an optional "/bits" network, or "*" for every
    host. The plain "http://localhost" form never goes to a proxy: it names
    this machine, and a proxy would take it to its own. A SOCKS proxy is
    always asked for the name ("socks5" is used as "socks5h", "socks4" and
    "socks" as "socks4a"): an address resolved here would reach it unjudged.
*/
juce::String chooseProxy (const juce::String& address, const ProxyEnvironment& environment);
