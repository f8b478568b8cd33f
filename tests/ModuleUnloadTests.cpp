// A host that closes Kelo while its jobs run, as when a user removes the
// plug-in and the host unloads its module: the VST3 module, built with the
// tests' page origin, opens its editor on a page that starts exports and saves
// against downloads that are slow or never finish; then the host closes the
// view, releases everything, calls ModuleExit and closes the module.
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>
#include "support/AudioFixtures.h"
#include "support/LoopbackServer.h"
#include "support/ProcessWatch.h"
#include "support/TemporaryHome.h"
#include "support/Vst3HostFrame.h"
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include "support/Vst3TestHost.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

using namespace Steinberg;

// The host-side window interfaces' identifiers, for every test host of this program.
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (Linux::IRunLoop)
DEF_CLASS_IID (IPlugViewContentScaleSupport)

namespace
{
    /** A page that sends its requests as soon as it runs, through the page-side contract. */
    LoopbackServer::Response pageSending (const juce::StringArray& messages)
    {
        juce::Array<juce::var> texts;
        for (const auto& m : messages)
            texts.add (m);

        LoopbackServer::Response page;
        page.contentType = "text/html; charset=utf-8";
        const auto html = "<!doctype html><meta charset=\"utf-8\"><script>\n"
                          "(" + juce::JSON::toString (juce::var (texts), true) + ").forEach((text, i) =>\n"
                          "  window.__JUCE__.backend.emitEvent(\"__juce__invoke\", { name: \"sendToPlugin\", params: [text], resultId: i }));\n"
                          "</script>";
        page.body.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
        return page;
    }

    juce::String requestsAgainst (const juce::String& kind, const juce::String& address, const juce::String& id)
    {
        if (kind == "save")
            return R"({"type":"save-audio","payload":{"id":")" + id + R"(","filename":"same","url":")" + address + R"("}})";

        if (kind == "take")
            return R"({"type":"export-audio","payload":{"id":")" + id + R"(","take":")" + id + R"(","url":")" + address + R"("}})";

        return R"({"type":"export-audio","payload":{"id":")" + id + R"(","filename":"same","url":")" + address + R"("}})";
    }
}

TEST (ModuleUnload, UnloadingTheModuleWhileJobsRunEndsThemAndLeavesOnlyWholeFiles)
{
    TemporaryHome home;
    const auto threadsBefore = countThreads();
    const auto second = rampSignal (2, 44100);
    juce::uint32 teardownMs = 0;

    {
        LoopbackServer audio;
        audio.serve ("/fast.wav", encodeWav (second, 44100.0, 24));

        LoopbackServer::Response slow;   // done well within the plug-in's grace period
        slow.body = encodeWav (second, 44100.0, 24);
        slow.bytesPerSecond = 300000;
        audio.serve ("/slow.wav", slow);

        LoopbackServer::Response stalled;   // never done
        stalled.body = encodeWav (second, 44100.0, 24);
        stalled.stallAfterBytes = 1000;
        audio.serve ("/stalled.wav", stalled);

        juce::StringArray messages;
        for (const auto* source : { "fast", "slow", "stalled" })
            for (const auto* kind : { "export", "take", "save" })
                for (int i = 0; i < 3; ++i)
                    messages.add (requestsAgainst (kind, audio.url ("/" + juce::String (source) + ".wav"),
                                                   juce::String (kind) + "-" + source + "-" + juce::String (i)));

        LoopbackServer page (47813);
        ASSERT_TRUE (page.isListening());
        page.serve ("/", pageSending (messages));

        auto* handle = ::dlopen (KELO_TEST_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << ::dlerror();
        const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (::dlsym (handle, "ModuleEntry"));
        const auto moduleExit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit"));
        const auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (::dlsym (handle, "GetPluginFactory"));
        ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
        ASSERT_TRUE (moduleEntry (handle));

        Vst3TestHost::MinimalHost host;
        Vst3TestHost::HostFrame frame;
        auto* factory = getFactory();
        PClassInfo componentInfo, controllerInfo;
        factory->getClassInfo (0, &componentInfo);
        factory->getClassInfo (1, &controllerInfo);

        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &component), kResultOk);
        ASSERT_EQ (factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &controller), kResultOk);
        ASSERT_EQ (component->initialize (&host), kResultOk);
        ASSERT_EQ (controller->initialize (&host), kResultOk);

        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint), kResultOk);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint), kResultOk);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 700, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        auto* view = controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID), kResultOk);

        // Every job has started its download before the host closes anything.
        const auto started = [&audio]
        {
            return audio.requestsFor ("/fast.wav") >= 9 && audio.requestsFor ("/slow.wav") >= 9
                && audio.requestsFor ("/stalled.wav") >= 9;
        };
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! started() && juce::Time::getMillisecondCounter() < deadline)
            frame.runOnce();
        ASSERT_TRUE (started()) << "the page's requests did not all reach the server";

        const auto teardownStarted = juce::Time::getMillisecondCounter();
        view->removed();
        view->setFrame (nullptr);
        view->release();
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
        controller->terminate();
        component->terminate();
        controller->release();
        component->release();
        factory->release();
        EXPECT_TRUE (moduleExit());
        EXPECT_EQ (::dlclose (handle), 0);
        teardownMs = juce::Time::getMillisecondCounter() - teardownStarted;

        XDestroyWindow (display, parent);
        XCloseDisplay (display);
    }

    // Releasing the plug-in waited out the grace period for the stalled jobs,
    // then stopped them.
    EXPECT_GE (teardownMs, 2900u);
    EXPECT_LT (teardownMs, 15000u);

    // Nothing of the plug-in's is left running: no job thread, no web helper.
    const auto quiet = [threadsBefore]
    {
        return countThreads() <= threadsBefore && childProcessesNamed (::getpid(), "KeloWebHelper").isEmpty();
    };
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! quiet() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (50);
    EXPECT_TRUE (quiet()) << describeDescriptors();

    // The fast and slow jobs finished their files; the stopped ones left none,
    // not even a scratch file.
    const auto files = home.library().findChildFiles (juce::File::findFiles, true);
    EXPECT_EQ (files.size(), 18);
    for (const auto& file : files)
    {
        EXPECT_FALSE (file.getFileName().startsWith (".")) << file.getFullPathName();
        EXPECT_EQ (readAudioFile (file).samples.getNumSamples(), 44100) << file.getFullPathName();
    }
}
