#include "support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <X11/Xlib.h>

namespace
{
    // Windows on a bare X server (Xvfb, no window manager) make the framework
    // set properties of atoms that do not exist there. A host process has its
    // own X error handler; so does this one, which ignores them.
    void ignoreXErrors()
    {
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }
}

// The tests run on the main thread, which JUCE treats as its message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    // A home of the run's own: the browser data (service workers, storage), the
    // settings and the library that earlier runs or the user left never
    // change what a test sees. Tests that need a home of their own still make one.
    const TemporaryHome home;
    return RUN_ALL_TESTS();
}
