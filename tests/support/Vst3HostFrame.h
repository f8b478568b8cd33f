#pragma once

// The host's side of a plug-in window on Linux. The interfaces' identifiers
// are defined in ModuleUnloadTests.cpp.
#include <pluginterfaces/gui/iplugview.h>
#include <juce_core/juce_core.h>

#include <poll.h>
#include <algorithm>
#include <functional>
#include <vector>

namespace Vst3TestHost
{
    using namespace Steinberg;

    /** The host's side of a plug-in window on Linux: it resizes the view as
        asked, and runs the plug-in's file descriptors on the host's thread.
    */
    struct HostFrame  : public IPlugFrame, public Linux::IRunLoop
    {
        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
        {
            ++resizeRequests;
            lastRequestedSize = *size;
            return refuseResizes ? kResultFalse : view->onSize (size);
        }

        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            handlers.push_back ({ handler, fd });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const Registration& r) { return r.handler == handler; }),
                            handlers.end());
            return kResultOk;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override  { return kNotImplemented; }
        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override                      { return kNotImplemented; }

        /** One turn of the host's loop: waits a little for the plug-in's
            descriptors and hands it those that are ready.
        */
        void runOnce()
        {
            if (eachTurn)
                eachTurn();

            const auto registered = handlers;
            std::vector<pollfd> descriptors;
            for (const auto& r : registered)
                descriptors.push_back ({ r.fd, POLLIN, 0 });

            if (::poll (descriptors.data(), descriptors.size(), 10) <= 0)
                return;

            for (size_t i = 0; i < registered.size(); ++i)
            {
                // A callback may have taken other registrations back.
                const auto stillRegistered = std::any_of (handlers.begin(), handlers.end(), [&] (const Registration& r)
                                                          { return r.handler == registered[i].handler && r.fd == registered[i].fd; });

                if (descriptors[i].revents != 0 && stillRegistered)
                    registered[i].handler->onFDIsSet (registered[i].fd);
            }
        }

        /** Turns of the host's loop for a while. */
        void runFor (int milliseconds)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
            while (juce::Time::getMillisecondCounter() < end)
                runOnce();
        }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
                *obj = static_cast<IPlugFrame*> (this);
            else if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
                *obj = static_cast<Linux::IRunLoop*> (this);
            else
            {
                *obj = nullptr;
                return kNoInterface;
            }
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        struct Registration
        {
            Linux::IEventHandler* handler;
            Linux::FileDescriptor fd;
        };

        std::vector<Registration> handlers;
        int resizeRequests = 0;
        bool refuseResizes = false;   // a host that keeps whatever size it has
        std::function<void()> eachTurn;   // the host's own work in each turn of its loop
        ViewRect lastRequestedSize;
    };
}
