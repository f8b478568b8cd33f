#pragma once

#include <juce_core/juce_core.h>

/** An address as libcurl takes it apart: what would be contacted. An
    international host is given in the ASCII form libcurl contacts.
*/
struct ParsedAddress
{
    bool valid = false;
    juce::String scheme, host;
    bool hasUserInformation = false;
};

/** Parses the address with libcurl's own parser, the one that decides where a
    download connects.
*/
ParsedAddress parseAddress (const juce::String& address);

/** True for the addresses the page may hand us to open, save, export or mix:
    anything over https, and plain http to the host "localhost" only (for
    developing the page), without user information: "http://localhost:@host/"
    names another host. The decision is on the address as libcurl parses it
    once illegal characters are encoded, which is the form that is fetched.
    Letter case of the scheme counts, so "HTTPS://" is refused.
*/
bool isAcceptedAddress (const juce::String& address);

/** True for an accepted address of the plain "http://localhost" form, the
    only one that may reach this machine.
*/
bool isLocalhostAddress (const juce::String& address);

/** The address with every byte that may not stand in a URL percent-encoded
    (a space, quotes, non-ASCII text as UTF-8), so that a server gets what a
    browser would send. Existing "%XX" escapes are left alone; a '%' that
    starts none is encoded.
*/
juce::String withIllegalCharactersEncoded (const juce::String& address);
