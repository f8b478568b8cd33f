// Kelo's editor in a host's window under a real window manager (openbox on
// the test display), closed the way users close plug-in windows. The host
// here behaves like the GTK hosts that exit on any X error: it records every
// error that reaches its handler, and there must be none.
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "support/LoopbackServer.h"
#include "support/Lv2UridMap.h"
#include "support/AudioFixtures.h"
#include "support/ProcessWatch.h"
#include "support/TemporaryHome.h"
#include "support/Vst3HostFrame.h"
#include "support/Vst3PluginSession.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdint>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Steinberg;

namespace
{
    std::vector<XErrorEvent> errorsSeenByHost;

    int recordError (Display*, XErrorEvent* event)
    {
        errorsSeenByHost.push_back (*event);
        return 0;
    }

    juce::String describe (const std::vector<XErrorEvent>& errors)
    {
        juce::String text;
        for (const auto& e : errors)
            text << "error " << (int) e.error_code << " request " << (int) e.request_code << "." << (int) e.minor_code
                 << " resource 0x" << juce::String::toHexString ((juce::int64) e.resourceid) << "\n";
        return text;
    }

    /** openbox on the test display, for as long as the test runs. */
    struct WindowManager
    {
        WindowManager()
        {
            pid = ::fork();
            if (pid == 0)
            {
                ::execlp ("openbox", "openbox", "--sm-disable", (char*) nullptr);
                ::_exit (127);
            }
        }

        // openbox now and then stays on after SIGTERM (seen once in a whole
        // run): after a moment it is killed, so that a test never hangs.
        ~WindowManager()
        {
            if (pid <= 0)
                return;

            ::kill (pid, SIGTERM);
            for (int waited = 0; waited < 3000; waited += 50)
            {
                if (::waitpid (pid, nullptr, WNOHANG) == pid)
                    return;
                juce::Thread::sleep (50);
            }

            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        /** Waits until the window manager has announced itself on the root window. */
        bool waitUntilRunning (Display* display)
        {
            const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);

            for (int waited = 0; waited < 10000; waited += 50)
            {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, remaining = 0;
                unsigned char* data = nullptr;

                if (XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &remaining, &data) == Success && data != nullptr)
                {
                    XFree (data);
                    if (count == 1)
                        return true;
                }

                juce::Thread::sleep (50);
            }

            return false;
        }

        pid_t pid = -1;
    };

    /** The test display. Under a sanitizer, the previous test's clients (its
        window manager, a web helper and its engine's processes) may still be
        leaving when the next test connects, and the server refuses a moment.
    */
    Display* openTestDisplay()
    {
        for (int waited = 0; waited < 10000; waited += 100)
        {
            if (auto* display = XOpenDisplay (nullptr))
                return display;

            juce::Thread::sleep (100);
        }

        return nullptr;
    }

    /** A top-level window of the host, the kind the window manager decorates
        and closes. One that takes the focus is given it by the window manager
        through WM_TAKE_FOCUS, as GTK's windows are.
    */
    Window makeHostWindow (Display* display, const juce::String& title, bool takesFocus = false)
    {
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1100, 700, 0, 0, 0);
        XStoreName (display, window, title.toRawUTF8());
        Atom protocols[] = { XInternAtom (display, "WM_DELETE_WINDOW", False), XInternAtom (display, "WM_TAKE_FOCUS", False) };
        XSetWMProtocols (display, window, protocols, takesFocus ? 2 : 1);
        XSelectInput (display, window, StructureNotifyMask | FocusChangeMask);
        XMapWindow (display, window);
        XSync (display, False);
        return window;
    }

    Window firstChildOf (Display* display, Window window)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window first = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            if (count > 0)
                first = children[0];
            XFree (children);
        }

        return first;
    }

    // What a GTK socket tells its embedded client when its window goes.
    void sendXEmbedFocusOut (Display* display, Window client)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = client;
        event.xclient.message_type = XInternAtom (display, "_XEMBED", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 5;   // XEMBED_FOCUS_OUT
        XSendEvent (display, client, False, NoEventMask, &event);
    }

    bool runCommand (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        return process.start (command) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    }
}

TEST (HostWindow, ClosingTheEditorThroughTheWindowManagerRaisesNoXErrorInTheHost)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);

    WindowManager openbox;
    ASSERT_TRUE (openbox.waitUntilRunning (display)) << "openbox did not start";

    errorsSeenByHost.clear();
    const auto previousHandler = XSetErrorHandler (recordError);

    // The host destroys its window before it closes the editor, which takes
    // the helper's plug with it: a helper that then touches the destroyed
    // widgets dies here at once rather than now and then.
    ::setenv ("G_DEBUG", "fatal-criticals", 1);
    struct Unset { ~Unset() { ::unsetenv ("G_DEBUG"); } } unset;

    Vst3TestHost::PluginSession kelo;
    ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");
    Vst3TestHost::HostFrame frame;

    const auto other = makeHostWindow (display, "Kelo test: another window");
    const auto deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

    juce::Array<int> helpers;

    for (int round = 0; round < 30; ++round)
    {
        const auto title = "Kelo test host " + juce::String (round);
        const auto window = makeHostWindow (display, title);

        auto* view = kelo.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID), kResultOk);
        frame.runFor (round % 10 == 0 ? 800 : 150);

        // The web helper that shows the page must survive every close.
        if (round == 0)
            helpers = childProcessesNamed (::getpid(), "KeloWebHelper");

        // Focus moves between the plug-in's window and another one.
        const auto plugin = firstChildOf (display, window);
        for (const auto target : { plugin, other, plugin })
        {
            if (target != 0)
                XSetInputFocus (display, target, RevertToParent, CurrentTime);
            XSync (display, False);
            frame.runFor (30);
        }

        // The window manager's close, then what the host does on it: the
        // embedding tells the plug-in it lost focus and its window is gone
        // before the plug-in hears that its view was removed.
        ASSERT_TRUE (runCommand ({ "wmctrl", "-c", title }));
        auto closeRequested = false;

        for (int waited = 0; waited < 5000 && ! closeRequested; waited += 10)
        {
            while (XPending (display) > 0)
            {
                XEvent event {};
                XNextEvent (display, &event);
                closeRequested = closeRequested || (event.type == ClientMessage && event.xclient.window == window
                                                    && (Atom) event.xclient.data.l[0] == deleteWindow);
            }
            frame.runFor (10);
        }

        ASSERT_TRUE (closeRequested) << title;
        if (plugin != 0)
            sendXEmbedFocusOut (display, plugin);
        XDestroyWindow (display, window);
        XSync (display, False);

        frame.runFor (50);
        view->removed();
        view->setFrame (nullptr);
        view->release();
        frame.runFor (100);

        XSync (display, False);
        ASSERT_TRUE (errorsSeenByHost.empty()) << "round " << round << ":\n" << describe (errorsSeenByHost);
    }

    ASSERT_EQ (helpers.size(), 1);
    EXPECT_EQ (childProcessesNamed (::getpid(), "KeloWebHelper"), helpers) << "the helper died while an editor closed";

    kelo.unload();
    XSync (display, False);
    EXPECT_TRUE (errorsSeenByHost.empty()) << describe (errorsSeenByHost);

    XSetErrorHandler (previousHandler);
    XDestroyWindow (display, other);
    XCloseDisplay (display);
}

// Ardour applies whatever size the user drags, without asking the plug-in.
TEST (HostWindow, ASizeTheHostForcesIsCorrectedWithoutFighting)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);

    Vst3TestHost::PluginSession kelo;
    ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");

    for (const auto refusing : { false, true })
    {
        Vst3TestHost::HostFrame frame;
        frame.refuseResizes = refusing;
        const auto window = makeHostWindow (display, "Kelo sizes");
        auto* view = kelo.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID), kResultOk);

        frame.runFor (300);
        const auto requestsBefore = frame.resizeRequests;

        for (int i = 0; i < 3; ++i)
        {
            ViewRect forced (0, 0, 1500, 700);
            view->onSize (&forced);
            frame.runFor (200);
        }

        // One request for each size the host forced, and no more however long it runs.
        const auto requests = frame.resizeRequests - requestsBefore;
        frame.runFor (500);
        EXPECT_EQ (frame.resizeRequests - requestsBefore, requests);
        EXPECT_TRUE (requests >= 1 && requests <= 3) << requests << (refusing ? " refusing" : " accepting");
        EXPECT_EQ (frame.lastRequestedSize.getWidth(), 1100);
        EXPECT_EQ (frame.lastRequestedSize.getHeight(), 700);

        view->removed();
        view->setFrame (nullptr);
        view->release();
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    kelo.unload();
    XCloseDisplay (display);
}

// A host that asks before it resizes (Ardour's VST3 window) is given sizes
// within the editor's limits, at 11:7, although sizes the host sets without
// asking are taken as they are.
TEST (HostWindow, AHostThatAsksIsGivenAllowedSizes)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);

    Vst3TestHost::PluginSession kelo;
    ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");
    Vst3TestHost::HostFrame frame;
    const auto window = makeHostWindow (display, "Kelo asked sizes");
    auto* view = kelo.controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    view->setFrame (&frame);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID), kResultOk);
    frame.runFor (300);
    EXPECT_EQ (view->canResize(), kResultTrue);

    struct AskedCase { int width, height, allowedWidth, allowedHeight; };
    const AskedCase cases[] = {
        { 1500, 700, 1100, 700 },
        { 100, 100, 660, 420 },
        { 100000, 100000, 2200, 1400 },
    };

    for (const auto& c : cases)
    {
        ViewRect asked (0, 0, c.width, c.height);
        EXPECT_EQ (view->checkSizeConstraint (&asked), kResultTrue);
        EXPECT_NEAR (asked.getWidth(), c.allowedWidth, 1) << c.width << "x" << c.height;
        EXPECT_NEAR (asked.getHeight(), c.allowedHeight, 1) << c.width << "x" << c.height;
    }

    view->removed();
    view->setFrame (nullptr);
    view->release();
    XDestroyWindow (display, window);
    XSync (display, False);
    kelo.unload();
    XCloseDisplay (display);
}

// Text typed into a field of the page inside a host's window arrives: the
// page reports each change to the server it came from.
TEST (HostWindow, TextTypedIntoThePageArrives)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);
    WindowManager openbox;
    ASSERT_TRUE (openbox.waitUntilRunning (display));

    LoopbackServer page (47813);
    ASSERT_TRUE (page.isListening());
    LoopbackServer::Response field;
    field.contentType = "text/html; charset=utf-8";
    const juce::String html = "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0\">"
                              "<input id=\"field\" style=\"position:fixed;inset:0;width:100%;height:100%;font-size:40px\" "
                              "oninput=\"new Image().src='/typed/' + encodeURIComponent(this.value)\">";
    field.body.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
    page.serve ("/", field);

    Vst3TestHost::PluginSession kelo;
    ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");
    Vst3TestHost::HostFrame frame;
    const auto window = makeHostWindow (display, "Kelo typing");
    auto* view = kelo.controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    view->setFrame (&frame);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID), kResultOk);

    // The page is fetched, then has a moment to lay out its field.
    const auto loadDeadline = juce::Time::getMillisecondCounter() + 30000;
    while (page.requestsFor ("/") == 0 && juce::Time::getMillisecondCounter() < loadDeadline)
        frame.runFor (50);
    ASSERT_GE (page.requestsFor ("/"), 1);
    frame.runFor (2000);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 550, 350, &x, &y, &child);
    ASSERT_TRUE (runCommand ({ "xdotool", "mousemove", juce::String (x), juce::String (y), "click", "1" }));
    frame.runFor (500);
    ASSERT_TRUE (runCommand ({ "xdotool", "type", "--delay", "50", "kelo" }));

    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (page.requestsFor ("/typed/kelo") == 0 && juce::Time::getMillisecondCounter() < end)
        frame.runFor (50);
    EXPECT_GE (page.requestsFor ("/typed/kelo"), 1) << "k: " << page.requestsFor ("/typed/k");

    view->removed();
    view->setFrame (nullptr);
    view->release();
    kelo.unload();
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

namespace
{
    // The page at "/" of the test's origin: it asks for "/ran" once it runs.
    void servePageThatSaysItRan (LoopbackServer& page)
    {
        LoopbackServer::Response reporting;
        reporting.contentType = "text/html; charset=utf-8";
        const juce::String html = "<!doctype html><script>new Image().src = '/ran';</script>";
        reporting.body.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
        page.serve ("/", reporting);
    }
}

// A host that removes the plug-in's last instance but keeps its module
// loaded, as hosts do until they quit. The framework ends with the last
// instance all the same, and the helper with it, taking the web process kept
// for the next editor along. A host that still holds the closed editor's
// view keeps the framework: then the kept web process goes alone, and the
// helper when the view is let go. A host that lets the component go before
// the controller ends the framework before the processor goes. An instance
// made at once in place of one whose editor just closed opens its editor.
TEST (HostWindow, TheKeptWebProcessGoesWithTheLastInstanceWhileTheModuleStaysLoaded)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);
    LoopbackServer page (47813);
    ASSERT_TRUE (page.isListening());
    servePageThatSaysItRan (page);

    const auto helpersBefore = childProcessesNamed (::getpid(), "KeloWebHelper");
    Vst3TestHost::PluginSession kelo;
    ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");
    Vst3TestHost::HostFrame frame;
    const auto window = makeHostWindow (display, "Kelo instances");

    // The component last, as most hosts; or first, so that the framework
    // has ended when the controller lets the processor go.
    const auto releaseInstance = [&kelo] (bool componentFirst = false)
    {
        kelo.componentPoint->disconnect (kelo.controllerPoint);
        kelo.controllerPoint->disconnect (kelo.componentPoint);
        kelo.componentPoint->release();
        kelo.controllerPoint->release();
        if (componentFirst)
        {
            kelo.component->terminate();
            kelo.component->release();
        }
        kelo.controller->terminate();
        if (! componentFirst)
            kelo.component->terminate();
        kelo.controller->release();
        if (! componentFirst)
            kelo.component->release();
        kelo.componentPoint = kelo.controllerPoint = nullptr;
        kelo.component = nullptr;
        kelo.controller = nullptr;
    };

    const auto makeInstance = [&kelo]
    {
        PClassInfo componentInfo, controllerInfo;
        kelo.factory->getClassInfo (0, &componentInfo);
        kelo.factory->getClassInfo (1, &controllerInfo);
        return kelo.factory->createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &kelo.component) == kResultOk
            && kelo.factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &kelo.controller) == kResultOk
            && kelo.component->initialize (&kelo.host) == kResultOk && kelo.controller->initialize (&kelo.host) == kResultOk
            && kelo.component->queryInterface (Vst::IConnectionPoint::iid, (void**) &kelo.componentPoint) == kResultOk
            && kelo.controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &kelo.controllerPoint) == kResultOk
            && kelo.componentPoint->connect (kelo.controllerPoint) == kResultOk
            && kelo.controllerPoint->connect (kelo.componentPoint) == kResultOk;
    };

    // Opens the editor until its page ran.
    const auto openEditor = [&]() -> IPlugView*
    {
        const auto ranBefore = page.requestsFor ("/ran");
        auto* view = kelo.controller->createView (Vst::ViewType::kEditor);
        if (view == nullptr)
            return nullptr;

        view->setFrame (&frame);
        const auto attached = view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) == kResultOk;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (attached && page.requestsFor ("/ran") == ranBefore && juce::Time::getMillisecondCounter() < deadline)
            frame.runFor (50);

        return view;
    };

    const auto closeEditor = [] (IPlugView* view, bool letGo)
    {
        view->removed();
        view->setFrame (nullptr);
        if (letGo)
            view->release();
    };

    const auto waitUntil = [] (const std::function<bool()>& done, int milliseconds)
    {
        for (int waited = 0; waited < milliseconds && ! done(); waited += 50)
            juce::Thread::sleep (50);
        return done();
    };

    enum class Order { viewFirst, viewHeld, componentFirst };
    for (const auto order : { Order::viewFirst, Order::viewHeld, Order::componentFirst })
    {
        const auto viewHeld = order == Order::viewHeld;
        SCOPED_TRACE (viewHeld ? "the host holds the closed editor's view past the instance"
                               : order == Order::viewFirst ? "the view, the controller, then the component" : "the view, the component, then the controller");
        if (kelo.component == nullptr)
            ASSERT_TRUE (makeInstance());

        const auto ranBefore = page.requestsFor ("/ran");
        auto* view = openEditor();
        ASSERT_NE (view, nullptr);
        ASSERT_GT (page.requestsFor ("/ran"), ranBefore);
        closeEditor (view, ! viewHeld);

        auto helpers = childProcessesNamed (::getpid(), "KeloWebHelper");
        helpers.removeValuesIn (helpersBefore);
        ASSERT_EQ (helpers.size(), 1);
        const auto helper = helpers[0];
        juce::Array<int> kept;
        waitUntil ([&] { kept = descendantProcessesNamed (helper, "WebKitWebProcess"); return kept.size() == 1; }, 3000);
        ASSERT_EQ (kept.size(), 1) << "nothing kept while the instance stays";

        releaseInstance (order == Order::componentFirst);
        EXPECT_TRUE (waitUntil ([&] { return ! isProcessAlive (kept[0]); }, 5000)) << "kept after the last instance went";

        if (viewHeld)
        {
            EXPECT_TRUE (isProcessAlive (helper)) << "the helper ended while the framework stays";
            view->release();
        }

        EXPECT_TRUE (waitUntil ([&] { return ! isProcessAlive (helper); }, 5000)) << "the helper outlived the framework";
    }

    ASSERT_TRUE (makeInstance());
    auto* first = openEditor();
    ASSERT_NE (first, nullptr);
    closeEditor (first, true);
    releaseInstance();
    ASSERT_TRUE (makeInstance());
    const auto ranBefore = page.requestsFor ("/ran");
    auto* next = openEditor();
    ASSERT_NE (next, nullptr);
    EXPECT_GT (page.requestsFor ("/ran"), ranBefore) << "the editor of an instance made at once in place of another";
    closeEditor (next, true);

    kelo.unload();
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

#ifdef KELO_TEST_LV2_MODULE
// The same in an LV2 host that keeps the module loaded: the framework ends
// with the plug-in's last instance there too, and the helper with it, taking
// the web process kept for the next editor along.
TEST (HostWindow, AnLv2HostsLastInstanceTakesTheHelperAndTheKeptWebProcessAlong)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);
    LoopbackServer page (47813);
    ASSERT_TRUE (page.isListening());
    servePageThatSaysItRan (page);

    auto* module = ::dlopen (KELO_TEST_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();
    const auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor"));
    const auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (::dlsym (module, "lv2ui_descriptor"));
    ASSERT_TRUE (pluginEntry != nullptr && uiEntry != nullptr);
    const auto* plugin = pluginEntry (0);
    const auto* ui = uiEntry (0);
    ASSERT_TRUE (plugin != nullptr && ui != nullptr);

    Lv2UridMap map;

    const int32_t blockLength = 512;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (blockLength), map (LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &bounded, nullptr };
    auto* instance = plugin->instantiate (plugin, 48000.0, "/nowhere/", features);
    ASSERT_NE (instance, nullptr);

    const auto helpersBefore = childProcessesNamed (::getpid(), "KeloWebHelper");
    const auto window = makeHostWindow (display, "Kelo in an LV2 host");
    const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, instance };
    const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
    const LV2_Feature* uiFeatures[] = { &mapFeature, &instanceAccess, &parent, nullptr };
    LV2UI_Widget widget = nullptr;
    auto* editor = ui->instantiate (ui, plugin->URI, "/nowhere/", [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                                    nullptr, &widget, uiFeatures);
    ASSERT_NE (editor, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    // The host's loop gives the editor its idle calls until the page ran.
    for (int waited = 0; waited < 30000 && page.requestsFor ("/ran") == 0; waited += 10)
    {
        idle->idle (editor);
        juce::Thread::sleep (10);
    }
    ASSERT_GT (page.requestsFor ("/ran"), 0);
    ui->cleanup (editor);

    const auto waitUntil = [] (const std::function<bool()>& done, int milliseconds)
    {
        for (int waited = 0; waited < milliseconds && ! done(); waited += 50)
            juce::Thread::sleep (50);
        return done();
    };

    auto helpers = childProcessesNamed (::getpid(), "KeloWebHelper");
    helpers.removeValuesIn (helpersBefore);
    ASSERT_EQ (helpers.size(), 1);
    const auto helper = helpers[0];
    juce::Array<int> kept;
    waitUntil ([&] { kept = descendantProcessesNamed (helper, "WebKitWebProcess"); return kept.size() == 1; }, 3000);
    ASSERT_EQ (kept.size(), 1) << "nothing kept while the instance stays";

    plugin->cleanup (instance);
    EXPECT_TRUE (waitUntil ([&] { return ! isProcessAlive (kept[0]); }, 5000)) << "kept after the last instance went";
    EXPECT_TRUE (waitUntil ([&] { return ! isProcessAlive (helper); }, 5000)) << "the helper outlived the last instance";

    ::dlclose (module);
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

// GTK hosts (jalv.gtk3, Ardour) keep each size the editor asks for through
// ui:resize as their window's minimum. The editor asks for its first size;
// sizes the host gives its window afterwards, larger or smaller, are taken
// without asking for another, so that the host's window can shrink again.
TEST (HostWindow, AnLv2HostIsAskedForTheFirstSizeOnlyAndItsOwnSizesStay)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);

    auto* module = ::dlopen (KELO_TEST_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();
    const auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor"));
    const auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (::dlsym (module, "lv2ui_descriptor"));
    ASSERT_TRUE (pluginEntry != nullptr && uiEntry != nullptr);
    const auto* plugin = pluginEntry (0);
    const auto* ui = uiEntry (0);
    ASSERT_TRUE (plugin != nullptr && ui != nullptr);

    Lv2UridMap map;
    const int32_t blockLength = 512;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (blockLength), map (LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &bounded, nullptr };
    auto* instance = plugin->instantiate (plugin, 48000.0, "/nowhere/", features);
    ASSERT_NE (instance, nullptr);

    using Size = std::pair<int, int>;
    std::vector<Size> asked;
    LV2UI_Resize resize { &asked, [] (LV2UI_Feature_Handle handle, int width, int height)
                                  {
                                      static_cast<std::vector<Size>*> (handle)->emplace_back (width, height);
                                      return 0;
                                  } };

    const auto window = makeHostWindow (display, "Kelo sized by an LV2 host");
    const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, instance };
    const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
    const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
    const LV2_Feature* uiFeatures[] = { &mapFeature, &instanceAccess, &parent, &resizeFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    auto* editor = ui->instantiate (ui, plugin->URI, "/nowhere/", [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                                    nullptr, &widget, uiFeatures);
    ASSERT_NE (editor, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    const auto runFor = [&] (int milliseconds)
    {
        for (int waited = 0; waited < milliseconds; waited += 10)
        {
            idle->idle (editor);
            juce::Thread::sleep (10);
        }
    };
    const auto widgetSize = [&]
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry (display, (Window) reinterpret_cast<std::uintptr_t> (widget), &root, &x, &y, &width, &height, &border, &depth);
        return Size ((int) width, (int) height);
    };

    runFor (500);
    const std::vector<Size> first { { 1100, 700 } };
    EXPECT_EQ (asked, first) << "the first size";

    // As suil's GTK wrapper sizes the plug-in's window to the host's: larger
    // and not 11:7, then smaller.
    for (const auto size : { Size (1600, 1030), Size (1300, 700), Size (900, 600) })
    {
        XResizeWindow (display, (Window) reinterpret_cast<std::uintptr_t> (widget), (unsigned int) size.first, (unsigned int) size.second);
        XSync (display, False);
        runFor (700);

        juce::String requests;
        for (const auto& a : asked)
            requests << a.first << "x" << a.second << " ";
        EXPECT_EQ (asked, first) << "after " << size.first << "x" << size.second << ": asked for " << requests;
        EXPECT_EQ (widgetSize(), size);
    }

    ui->cleanup (editor);
    plugin->cleanup (instance);
    ::dlclose (module);
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}
#endif

namespace
{
    /** Kelo's editor in a window of the host, showing a page the test serves,
        with the window manager running; the test's own X connection sees the
        key events the host's window is sent.
    */
    struct EditorInHostWindow
    {
        /** A host that takes the focus behaves as GTK's windows do: told by
            the window manager to take it (WM_TAKE_FOCUS, on every click in
            the window), it puts it on a small window of its own inside.
        */
        EditorInHostWindow (const juce::String& title, const juce::String& html, bool takesFocus = false)
        {
            display = openTestDisplay();
            if (display == nullptr || ! openbox.waitUntilRunning (display) || ! page.isListening())
                return;

            LoopbackServer::Response response;
            response.contentType = "text/html; charset=utf-8";
            response.body.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
            page.serve ("/", response);

            if (kelo.load (KELO_TEST_VST3_MODULE) != "")
                return;

            window = makeHostWindow (display, title, takesFocus);
            XSelectInput (display, window, StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask);
            if (takesFocus)
            {
                focusWindow = XCreateWindow (display, window, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
                XSelectInput (display, focusWindow, KeyPressMask | KeyReleaseMask);
                XMapWindow (display, focusWindow);
                frame.eachTurn = [this] { takeFocusWhenTold(); };
            }
            view = kelo.controller->createView (Vst::ViewType::kEditor);
            if (view == nullptr)
                return;

            view->setFrame (&frame);
            if (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) != kResultOk)
                return;

            // The page is fetched, then has a moment to lay itself out.
            loaded = waitForRequest ("/", 30000);
            frame.runFor (2000);
        }

        ~EditorInHostWindow()
        {
            frame.eachTurn = nullptr;
            if (view != nullptr)
            {
                view->removed();
                view->setFrame (nullptr);
                view->release();
            }
            kelo.unload();
            if (window != 0)
                XDestroyWindow (display, window);
            if (display != nullptr)
                XCloseDisplay (display);
        }

        bool waitForRequest (const juce::String& path, int timeoutMs = 5000)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            while (page.requestsFor (path) == 0 && juce::Time::getMillisecondCounter() < deadline)
                frame.runFor (50);
            return page.requestsFor (path) > 0;
        }

        /** Clicks a point of the host's window with a mouse button, as the user does. */
        bool click (int x, int y, int button = 1)
        {
            Window child = 0;
            int rootX = 0, rootY = 0;
            XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
            const auto clicked = runCommand ({ "xdotool", "mousemove", juce::String (rootX), juce::String (rootY), "click", juce::String (button) });
            frame.runFor (500);
            return clicked;
        }

        /** A press and a release with no time between them, at a point of the host's window. */
        void zeroLengthClick (int x, int y)
        {
            Window child = 0;
            int rootX = 0, rootY = 0;
            XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
            XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, 0);
            XTestFakeButtonEvent (display, 1, True, 0);
            XTestFakeButtonEvent (display, 1, False, 0);
            XSync (display, False);
            frame.runFor (300);
        }

        bool keys (const juce::StringArray& names)
        {
            juce::StringArray command { "xdotool", "key", "--delay", "80" };
            command.addArray (names);
            const auto pressed = runCommand (command);
            frame.runFor (300);
            return pressed;
        }

        bool type (const juce::String& text)
        {
            const auto typed = runCommand ({ "xdotool", "type", "--delay", "80", text });
            frame.runFor (300);
            return typed;
        }

        /** The key events the host's windows were sent since the last call. */
        std::vector<XKeyEvent> keysSentToHost()
        {
            std::vector<XKeyEvent> sent;
            XEvent event;
            XSync (display, False);

            for (const auto hostWindow : { window, focusWindow })
                while (hostWindow != 0 && XCheckWindowEvent (display, hostWindow, KeyPressMask | KeyReleaseMask, &event))
                    sent.push_back (event.xkey);

            return sent;
        }

        void takeFocusWhenTold()
        {
            const auto protocols = XInternAtom (display, "WM_PROTOCOLS", False);
            const auto takeFocus = XInternAtom (display, "WM_TAKE_FOCUS", False);
            XEvent event;

            while (XCheckTypedWindowEvent (display, window, ClientMessage, &event))
                if (event.xclient.message_type == protocols && (Atom) event.xclient.data.l[0] == takeFocus)
                    XSetInputFocus (display, focusWindow, RevertToParent, (Time) event.xclient.data.l[1]);

            XFlush (display);
        }

        Display* display = nullptr;
        WindowManager openbox;
        LoopbackServer page { 47813 };
        Vst3TestHost::PluginSession kelo;
        Vst3TestHost::HostFrame frame;
        Window window = 0, focusWindow = 0;
        IPlugView* view = nullptr;
        bool loaded = false;
    };

    int pressesOf (const std::vector<XKeyEvent>& keys, unsigned int keycode)
    {
        return (int) std::count_if (keys.begin(), keys.end(), [keycode] (const XKeyEvent& key)
                                    { return key.type == KeyPress && key.keycode == keycode && key.send_event; });
    }

    // A field on the left half that reports its text, a focusable area on the
    // right half whose "p" the page keeps for itself.
    const juce::String fieldAndAreaPage =
        "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0\">"
        "<input id=\"field\" style=\"position:fixed;left:0;top:0;width:50%;height:100%;font-size:40px\" "
        "oninput=\"new Image().src='/typed/' + encodeURIComponent(this.value)\">"
        "<div id=\"area\" tabindex=\"0\" style=\"position:fixed;left:50%;top:0;width:50%;height:100%\"></div>"
        "<script>document.addEventListener('keydown', function (e) {"
        "  if (e.key === 'p' && document.activeElement.id === 'area') { e.preventDefault(); new Image().src = '/kept/p'; }"
        "});</script>";

    juce::String commandOutput (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command))
            return "(did not start)";
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (5000);
        return output;
    }

    /** Puts text on an X selection from another client, as another program does. */
    bool offerFromAnotherClient (const char* selection, const juce::String& text)
    {
        return runCommand ({ "sh", "-c", "printf %s \"$1\" | xclip -selection \"$2\"", "sh", text, selection });
    }

    /** The menus shown on the screen, by height (GTK's few-pixel helper windows aside). */
    std::vector<int> popupHeights (Display* display)
    {
        std::vector<int> heights;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes attributes {};
                if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.override_redirect
                    && attributes.map_state == IsViewable && attributes.height > 20)
                    heights.push_back (attributes.height);
            }
            XFree (children);
        }

        return heights;
    }
}

// A key the page does not take reaches the host's window as if there were no
// web view: with the focus on the page outside a field. In a field every key
// stays in the page, and so does a key whose default the page prevents.
TEST (HostWindow, KeysThePageDoesNotTakeGoToTheHostWindow)
{
    EditorInHostWindow editor ("Kelo keys", fieldAndAreaPage);
    ASSERT_TRUE (editor.loaded);
    auto* display = editor.display;
    const auto space = XKeysymToKeycode (display, XK_space);
    const auto letterS = XKeysymToKeycode (display, XK_s);
    const auto letterP = XKeysymToKeycode (display, XK_p);

    // In the field: typing, Space and Ctrl+S stay in the page.
    editor.click (275, 350);
    editor.keysSentToHost();
    editor.type ("a b");
    editor.keys ({ "ctrl+s" });
    EXPECT_TRUE (editor.waitForRequest ("/typed/a%20b"));
    editor.frame.runFor (500);
    const auto fromField = editor.keysSentToHost();
    EXPECT_TRUE (fromField.empty()) << fromField.size() << " key events reached the host from the field";

    // Outside a field: Space and Ctrl+S reach the host, presses with their releases.
    editor.click (825, 350);
    editor.keysSentToHost();
    editor.keys ({ "space", "ctrl+s" });
    editor.frame.runFor (1000);
    const auto fromPage = editor.keysSentToHost();
    EXPECT_EQ (pressesOf (fromPage, space), 1);
    const auto controlS = std::count_if (fromPage.begin(), fromPage.end(), [letterS] (const XKeyEvent& key)
                                         { return key.type == KeyPress && key.keycode == letterS && (key.state & ControlMask) != 0; });
    EXPECT_EQ (controlS, 1);
    for (const auto keycode : { space, letterS })
        EXPECT_TRUE (std::any_of (fromPage.begin(), fromPage.end(), [keycode] (const XKeyEvent& key)
                                  { return key.type == KeyRelease && key.keycode == keycode; })) << keycode;

    // The page's own shortcut stays in the page.
    editor.keys ({ "p" });
    EXPECT_TRUE (editor.waitForRequest ("/kept/p"));
    editor.frame.runFor (500);
    EXPECT_EQ (pressesOf (editor.keysSentToHost(), letterP), 0);
    EXPECT_TRUE (errorsSeenByHost.empty()) << describe (errorsSeenByHost);
}

// A click on the field that has the focus leaves it there, however short, in
// a host whose window takes the focus as GTK's do: the keys typed after each
// of several clicks with no time between press and release all reach the
// field, and none the host.
TEST (HostWindow, ClicksOnAFocusedFieldKeepTheKeysInThePage)
{
    EditorInHostWindow editor ("Kelo clicks", fieldAndAreaPage, true);
    ASSERT_TRUE (editor.loaded);

    editor.click (275, 350);
    editor.keysSentToHost();
    juce::String lostAfter;

    for (const auto* key : { "l", "o", "o", "p", "minus", "a" })
    {
        editor.zeroLengthClick (275, 350);
        editor.keys ({ key });
        const auto sent = editor.keysSentToHost();
        if (! sent.empty())
            lostAfter << " " << key << " (" << (int) sent.size() << " events)";
    }

    EXPECT_TRUE (lostAfter.isEmpty()) << "keys that reached the host after a click:" << lostAfter;
    EXPECT_TRUE (editor.waitForRequest ("/typed/loop-a")) << "o: " << editor.page.requestsFor ("/typed/lo")
                                                          << ", loop: " << editor.page.requestsFor ("/typed/loop");
    EXPECT_TRUE (errorsSeenByHost.empty()) << describe (errorsSeenByHost);
}

// Copy and paste between the page's field and other X clients, through the
// clipboard (Ctrl+C, Ctrl+X, Ctrl+V, Shift+Insert and the menu) and the
// primary selection (selecting, the middle button). The menu offers editing
// in a field and nothing elsewhere.
TEST (HostWindow, ClipboardAndMenuWorkInThePage)
{
    EditorInHostWindow editor ("Kelo clipboard", fieldAndAreaPage);
    ASSERT_TRUE (editor.loaded);
    const auto clipboard = [] { return commandOutput ({ "xclip", "-o", "-selection", "clipboard" }); };

    ASSERT_TRUE (offerFromAnotherClient ("clipboard", "from elsewhere"));
    editor.click (275, 350);
    editor.keys ({ "ctrl+v" });
    EXPECT_TRUE (editor.waitForRequest ("/typed/from%20elsewhere")) << "Ctrl+V";

    editor.keys ({ "ctrl+a", "ctrl+x" });
    EXPECT_TRUE (editor.waitForRequest ("/typed/")) << "Ctrl+X";
    EXPECT_EQ (clipboard(), "from elsewhere");
    editor.keys ({ "shift+Insert" });
    EXPECT_EQ (editor.page.requestsFor ("/typed/from%20elsewhere"), 2) << "Shift+Insert";

    editor.keys ({ "ctrl+a" });
    editor.type ("copied here");
    editor.keys ({ "ctrl+a", "ctrl+c" });
    EXPECT_EQ (clipboard(), "copied here") << "Ctrl+C";
    EXPECT_EQ (commandOutput ({ "xclip", "-o", "-selection", "primary" }), "copied here") << "selecting sets the primary selection";

    // The menu's Copy, the second of its four items.
    editor.keys ({ "End", "shift+Home" });
    ASSERT_TRUE (offerFromAnotherClient ("clipboard", "replaced"));
    editor.click (100, 350, 3);
    const auto menus = popupHeights (editor.display);
    ASSERT_EQ (menus.size(), 1u) << "no menu in the field";
    editor.keys ({ "Down", "Down", "Return" });
    EXPECT_EQ (clipboard(), "copied here") << "the menu's Copy";

    // Four items and nothing more: no emoji, no input methods, no separators.
    editor.click (100, 350, 3);
    const auto heights = popupHeights (editor.display);
    editor.keys ({ "Escape" });
    ASSERT_EQ (heights.size(), 1u);
    editor.keys ({ "Up", "Return" });   // the last item, with no menu open, does nothing
    EXPECT_LT (heights.front(), 4 * 40) << "menu height " << heights.front();

    // Outside a field, no menu at all.
    editor.click (825, 350, 3);
    EXPECT_TRUE (popupHeights (editor.display).empty()) << "a menu outside the field";
    editor.keys ({ "Escape" });

    // The middle button pastes the primary selection another client holds.
    editor.click (275, 350);
    editor.keys ({ "ctrl+a", "Delete" });
    ASSERT_TRUE (offerFromAnotherClient ("primary", "from the middle"));
    editor.click (275, 350, 2);
    EXPECT_TRUE (editor.waitForRequest ("/typed/from%20the%20middle")) << "middle button";
}

namespace
{
    // A host's handler that chains to the one it replaced, as many do.
    XErrorHandler replacedByHost = nullptr;

    int chainingHostHandler (Display* display, XErrorEvent* event)
    {
        return replacedByHost != nullptr ? replacedByHost (display, event) : 0;
    }

    // Opens and closes one editor in a window of the host.
    void openAndCloseEditor (Display* display, Vst3TestHost::PluginSession& kelo, Vst3TestHost::HostFrame& frame)
    {
        const auto window = makeHostWindow (display, "Kelo test: chain");
        auto* view = kelo.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID), kResultOk);
        frame.runFor (300);
        view->removed();
        view->setFrame (nullptr);
        view->release();
        frame.runFor (100);
        XDestroyWindow (display, window);
        XSync (display, False);
    }
}

// The host puts a chaining handler on top of ours, the framework shuts down
// (ours cannot leave the chain and stays, forwarding) and starts again in
// the same module: an X error on the host's own display must reach the
// host's first handler once, not go round the chain until the stack ends.
TEST (HostWindow, AnXErrorAfterTheFrameworkStartsAgainReachesTheHostOnce)
{
    auto* display = openTestDisplay();
    ASSERT_NE (display, nullptr);
    errorsSeenByHost.clear();
    const auto previousHandler = XSetErrorHandler (recordError);

    {
        Vst3TestHost::PluginSession kelo;
        ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");
        Vst3TestHost::HostFrame frame;
        openAndCloseEditor (display, kelo, frame);
        replacedByHost = XSetErrorHandler (chainingHostHandler);
        kelo.unload();
    }

    {
        Vst3TestHost::PluginSession kelo;
        ASSERT_EQ (kelo.load (KELO_TEST_VST3_MODULE), "");
        Vst3TestHost::HostFrame frame;
        openAndCloseEditor (display, kelo, frame);

        XDestroyWindow (display, (Window) 0x7fffff0);   // no such window
        XSync (display, False);
        EXPECT_EQ (errorsSeenByHost.size(), 1u) << describe (errorsSeenByHost);
        kelo.unload();
    }

    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
}

namespace
{
    // A page that reports its width in its own (CSS) pixels whenever it changes.
    const juce::String sizeReportingPage =
        "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0\">"
        "<div id=\"area\" tabindex=\"0\" style=\"position:fixed;inset:0\"></div><script>"
        "var last = 0; setInterval(function () { if (innerWidth !== last) { last = innerWidth;"
        "  new Image().src = '/width/' + innerWidth + '/' + devicePixelRatio; } }, 50);"
        "document.addEventListener('click', function () { new Image().src = '/now/' + innerWidth; });</script>";

    /** The width of the helper's window that shows the page, in device pixels. */
    int pageWindowWidth (Display* display, Window window)
    {
        XClassHint hint {};
        if (XGetClassHint (display, window, &hint) != 0)
        {
            const auto isHelper = juce::String (hint.res_class) == "KeloWebHelper";
            XFree (hint.res_name);
            XFree (hint.res_class);

            XWindowAttributes attributes {};
            if (isHelper && XGetWindowAttributes (display, window, &attributes) != 0)
                return attributes.width;
        }

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        auto width = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            for (unsigned int i = 0; i < count && width == 0; ++i)
                width = pageWindowWidth (display, children[i]);
            XFree (children);
        }

        return width;
    }
}

namespace
{
    /** The helper's window that shows the page, in or below the given one. */
    Window pageWindowIn (Display* display, Window window)
    {
        XClassHint hint {};
        if (XGetClassHint (display, window, &hint) != 0)
        {
            const auto isHelper = juce::String (hint.res_class) == "KeloWebHelper";
            XFree (hint.res_name);
            XFree (hint.res_class);

            if (isHelper)
                return window;
        }

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            for (unsigned int i = 0; i < count && found == 0; ++i)
                found = pageWindowIn (display, children[i]);
            XFree (children);
        }

        return found;
    }

    /** Where the page's window lies in the host's: "x y width height". */
    juce::String pagePlaceIn (Display* display, Window window)
    {
        const auto page = pageWindowIn (display, window);
        XWindowAttributes attributes {};
        if (page == 0 || XGetWindowAttributes (display, page, &attributes) == 0)
            return "no page";

        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates (display, page, window, 0, 0, &x, &y, &child);
        return juce::String (x) + " " + juce::String (y) + " " + juce::String (attributes.width) + " " + juce::String (attributes.height);
    }
}

// A size the host forces is not 11:7: the page is centred in it, then moves
// to the corner without changing its size once the host takes the size the
// editor asks for (as Ardour's VST3 window does). Its window goes with it,
// whole inside the host's.
TEST (HostWindow, ThePagesWindowMovesWithThePage)
{
    EditorInHostWindow host ("Kelo moved", sizeReportingPage);
    ASSERT_TRUE (host.loaded);

    struct MoveCase { int width, height; const char* place; };
    const MoveCase cases[] = {
        { 1600, 1030, "0 0 1600 1018" },    // centred at 0 6 first
        { 1300, 700,  "0 0 1100 700" },     // at 100 0 first
    };

    for (const auto& c : cases)
    {
        ViewRect forced (0, 0, c.width, c.height);
        host.view->onSize (&forced);
        host.frame.runFor (1000);
        XSync (host.display, False);
        EXPECT_EQ (pagePlaceIn (host.display, host.window), juce::String (c.place)) << "forced " << c.width << "x" << c.height;
    }
}

// Ctrl+= / Ctrl+- / Ctrl+0 zoom the page in steps; the zoom is kept for the
// next editor. A host's content scale zooms the page with the window: at 2,
// 2200 device pixels across show the page's 1100.
TEST (HostWindow, ZoomKeysAreKeptAndAHostsScaleZoomsThePage)
{
    TemporaryHome home;

    {
        EditorInHostWindow editor ("Kelo zoom", sizeReportingPage);
        ASSERT_TRUE (editor.loaded);
        EXPECT_TRUE (editor.waitForRequest ("/width/1100/1")) << "at first, the page at its own size";
        editor.click (550, 350);

        struct Step { const char* key; const char* width; };
        const Step steps[] = {
            { "ctrl+equal", "/width/1000/1" },   // 110 %
            { "ctrl+plus",  "/width/880/1"  },   // 125 %
            { "ctrl+0",     "/width/1100/1" },
            { "ctrl+minus", "/width/1222/1" },   // 90 %
        };

        for (const auto& step : steps)
        {
            editor.keys ({ step.key });
            EXPECT_TRUE (editor.waitForRequest (step.width)) << step.key;
        }

        const auto sent = editor.keysSentToHost();
        for (const auto symbol : { XK_equal, XK_plus, XK_minus, XK_0 })
            EXPECT_EQ (pressesOf (sent, XKeysymToKeycode (editor.display, (KeySym) symbol)), 0) << "zoom keys are the page's";
    }

    EXPECT_EQ (home.getFolder().getChildFile (".config/Kelo/PageZoom.txt").loadFileAsString(), "0.90");

    EditorInHostWindow reopened ("Kelo zoom again", sizeReportingPage);
    ASSERT_TRUE (reopened.loaded);
    EXPECT_TRUE (reopened.waitForRequest ("/width/1222/1")) << "the zoom is kept";
    reopened.click (550, 350);
    reopened.keys ({ "ctrl+0" });
    EXPECT_TRUE (reopened.waitForRequest ("/width/1100/1"));

    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ (reopened.view->queryInterface (IPlugViewContentScaleSupport::iid, reinterpret_cast<void**> (&scaling)), kResultOk);
    EXPECT_EQ (scaling->setContentScaleFactor (2.0f), kResultTrue);
    scaling->release();
    reopened.frame.runFor (3000);

    EXPECT_EQ (reopened.frame.lastRequestedSize.getWidth(), 2200);
    EXPECT_EQ (reopened.frame.lastRequestedSize.getHeight(), 1400);
    EXPECT_EQ (pageWindowWidth (reopened.display, reopened.window), 2200);
    reopened.click (550, 350);
    EXPECT_TRUE (reopened.waitForRequest ("/now/1100")) << "the page is not zoomed with the window: "
                                                         << reopened.page.requestsFor ("/now/2200") << " at 2200, "
                                                         << reopened.page.requestsFor ("/now/550") << " at 550";
}

// The desktop's scale, here a font resolution of 192 dpi as a desktop sets
// for a high-density screen: the editor is 2200 x 1400 device pixels, and the
// page inside keeps its 1100 logical pixels across.
TEST (HostWindow, TheDesktopsScaleReachesThePage)
{
    TemporaryHome home;

    // Held open: the server forgets the resources when its last client leaves.
    struct Resources
    {
        Resources()   { display = openTestDisplay(); runCommand ({ "sh", "-c", "echo 'Xft.dpi: 192' | xrdb -nocpp -merge" }); }
        ~Resources()  { runCommand ({ "xrdb", "-remove" }); if (display != nullptr) XCloseDisplay (display); }
        Display* display = nullptr;
    } resources;
    ASSERT_NE (resources.display, nullptr);

    EditorInHostWindow editor ("Kelo scaled", sizeReportingPage);
    ASSERT_TRUE (editor.loaded);

    ViewRect size {};
    ASSERT_EQ (editor.view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 2200);
    EXPECT_EQ (size.getHeight(), 1400);
    EXPECT_EQ (pageWindowWidth (editor.display, editor.window), 2200);

    editor.click (550, 350);
    EXPECT_TRUE (editor.waitForRequest ("/now/1100")) << "the page is not zoomed with the window: "
                                                      << editor.page.requestsFor ("/now/2200") << " at 2200, "
                                                      << editor.page.requestsFor ("/now/550") << " at 550";
}

namespace
{
    /** A sound server of the test's own, with a null sink whose monitor
        records what is played; reached through PULSE_SERVER.
    */
    struct SoundServer
    {
        SoundServer()
        {
            folder.createDirectory();
            const auto socket = folder.getChildFile ("native").getFullPathName();
            pid = ::fork();
            if (pid == 0)
            {
                ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
                ::setenv ("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8(), 1);
                const auto protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
                ::execlp ("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--disallow-exit", "--disable-shm", "--log-target=stderr", "--log-level=error",
                          "--load=module-null-sink sink_name=kelo_test rate=48000 channels=2", ("--load=" + protocol).toRawUTF8(),
                          (char*) nullptr);
                ::_exit (127);
            }

            address = "unix:" + socket;
            for (int waited = 0; waited < 10000 && ! reachable(); waited += 100)
                juce::Thread::sleep (100);
        }

        ~SoundServer()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                ::waitpid (pid, nullptr, 0);
            }
            folder.deleteRecursively();
        }

        bool reachable() const
        {
            return runCommand ({ "pactl", "--server=" + address, "info" });
        }

        /** The loudest sample the sink played during the given time, 0 to 1; -1 when nothing was recorded. */
        float peakOfSink (double seconds) const
        {
            const auto recording = folder.getChildFile ("recorded.raw");
            juce::ChildProcess record;
            // A second more than asked: the recorder takes a moment to connect.
            if (! record.start ({ "timeout", "-s", "INT", juce::String (seconds + 1.0), "parec", "--server=" + address, "--device=kelo_test.monitor",
                                  "--raw", "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20",
                                  recording.getFullPathName() })
                || ! record.waitForProcessToFinish ((int) (seconds * 1000) + 6000))
                return -1.0f;

            juce::MemoryBlock bytes;
            recording.loadFileAsData (bytes);
            auto peak = 0;
            const auto* samples = static_cast<const int16_t*> (bytes.getData());
            for (size_t i = 0; i < bytes.getSize() / 2; ++i)
                peak = juce::jmax (peak, std::abs ((int) samples[i]));
            return bytes.getSize() < 48000 ? -1.0f : (float) peak / 32768.0f;
        }

        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelo-sound-", {}, false);
        juce::String address;
        pid_t pid = -1;
    };
}

// A page previews audio: what it plays reaches the desktop's sound server from
// inside the host's window, and stopping silences it. The helper must start
// with the sound server in its environment: run by a group of its own.
TEST (PageSound, APreviewPlaysThroughTheDesktopsSoundServer)
{
    if (! childProcessesNamed (::getpid(), "KeloWebHelper").isEmpty())
        GTEST_SKIP() << "needs a process whose web helper starts after the sound server";

    TemporaryHome home;
    SoundServer sound;
    ASSERT_TRUE (sound.reachable()) << "no sound server";
    ::setenv ("PULSE_SERVER", sound.address.toRawUTF8(), 1);
    struct Unset { ~Unset() { ::unsetenv ("PULSE_SERVER"); } } unset;

    const juce::String html =
        "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0\">"
        "<button id=\"play\" style=\"position:fixed;inset:0;font-size:40px\">play</button>"
        "<script>var audio = null;"
        "document.getElementById('play').onclick = function () {"
        "  if (!audio) {"
        "    audio = new Audio('/tone.wav'); audio.loop = true;"
        "    audio.addEventListener('playing', function () { new Image().src = '/playing'; });"
        "    audio.addEventListener('error', function () { new Image().src = '/error/' + audio.error.code; });"
        "  }"
        "  if (audio.paused) { audio.play(); this.textContent = 'stop'; }"
        "  else { audio.pause(); this.textContent = 'play'; new Image().src = '/stopped'; } };</script>";
    EditorInHostWindow editor ("Kelo sound", html);

    // A second of a 1 kHz tone at half of full scale.
    juce::AudioBuffer<float> tone (2, 48000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            tone.setSample (channel, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f));
    LoopbackServer::Response wav;
    wav.contentType = "audio/wav";
    wav.body = encodeWav (tone, 48000.0, 16);
    editor.page.serve ("/tone.wav", wav);
    ASSERT_TRUE (editor.loaded);

    const auto before = sound.peakOfSink (1.0);
    EXPECT_TRUE (before >= 0.0f && before < 0.01f) << "before play: " << before;
    editor.click (550, 350);
    ASSERT_TRUE (editor.waitForRequest ("/playing", 10000)) << editor.page.requestsFor ("/tone.wav") << " fetches of the sound ";
    editor.frame.runFor (500);
    const auto playing = sound.peakOfSink (1.5);
    EXPECT_GT (playing, 0.3f) << "the preview did not reach the sound server";

    editor.click (550, 350);
    ASSERT_TRUE (editor.waitForRequest ("/stopped"));
    editor.frame.runFor (800);
    const auto stopped = sound.peakOfSink (1.0);
    EXPECT_TRUE (stopped >= 0.0f && stopped < 0.01f) << "stop did not silence it: " << stopped;
}

// The page developers' flavour (scripts/run) keeps the web inspector: F12.
// Run with KELO_DEVELOPER_TOOLS=1 in the helper's environment, by its own group.
TEST (DeveloperFlavour, F12OpensTheWebInspector)
{
    if (juce::SystemStats::getEnvironmentVariable ("KELO_DEVELOPER_TOOLS", {}) != "1")
        GTEST_SKIP() << "for the developers' flavour only";

    EditorInHostWindow editor ("Kelo developer", fieldAndAreaPage);
    ASSERT_TRUE (editor.loaded);
    editor.click (825, 350);
    editor.keys ({ "F12" });

    auto shown = false;
    for (int waited = 0; waited < 10000 && ! shown; waited += 250)
    {
        shown = commandOutput ({ "wmctrl", "-l" }).contains ("Inspector");
        editor.frame.runFor (250);
    }
    EXPECT_TRUE (shown) << commandOutput ({ "wmctrl", "-l" });
}
