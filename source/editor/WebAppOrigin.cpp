#include "editor/WebAppOrigin.h"

// Set by the build (KELO_WEB_APP_ORIGIN); kept in this one small file so that
// a build for another origin recompiles nothing else.
juce::String getWebAppOrigin()
{
    return KELO_WEB_APP_ORIGIN;
}
