#pragma once

#include <juce_core/juce_core.h>

/** True for the addresses the page may hand us to open, save, export or mix:
    anything over https, and plain http to this machine only (for developing the
    page). Letter case counts, so "HTTPS://" is refused.
*/
bool isAcceptedAddress (const juce::String& address);
