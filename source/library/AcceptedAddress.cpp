#include "library/AcceptedAddress.h"

bool isAcceptedAddress (const juce::String& address)
{
    if (address.startsWith ("https://"))
        return true;

    const juce::String localPrefix ("http://localhost");

    if (! address.startsWith (localPrefix))
        return false;

    // "http://localhost.evil.example" or "http://localhostx" name other hosts.
    const auto next = address[localPrefix.length()];
    return next == 0 || next == ':' || next == '/' || next == '?' || next == '#';
}
