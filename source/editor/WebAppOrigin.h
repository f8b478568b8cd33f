#pragma once

#include <juce_core/juce_core.h>

/** The address of the web application the editor loads; fixed when built. */
juce::String getWebAppOrigin();
