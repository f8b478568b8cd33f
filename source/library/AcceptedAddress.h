#pragma once

#include <juce_core/juce_core.h>

/** True for the addresses the page may hand us to open, save, export or mix:
    anything over https, and plain http to this machine only (for developing the
    page). Letter case counts, so "HTTPS://" is refused.
*/
bool isAcceptedAddress (const juce::String& address);

/** The address with every byte that may not stand in a URL percent-encoded
    (a space, quotes, non-ASCII text as UTF-8), so that a server gets what a
    browser would send. Existing "%XX" escapes are left alone; a '%' that
    starts none is encoded.
*/
juce::String withIllegalCharactersEncoded (const juce::String& address);
