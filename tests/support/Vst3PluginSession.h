/*
 * Drives a plug-in module through its whole life for a test, without a real host. A call to load()
 * fills the pointers stage by stage and stops at the first failure, leaving what it has obtained
 * for unload(), which walks back through the same pointers and resets them. There is no
 * destructor, so the owner calls unload() itself.
 */
#pragma once

// One Kelo instance loaded as a Linux VST3 host loads it: the module opened,
// its component and controller created, initialised and connected. The SDK
// interfaces' identifiers come from the test file that defines them.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include "support/Vst3TestHost.h"
#include <dlfcn.h>
#include <string>

namespace Vst3TestHost
{
    // The plug-in is handed the address of the host member, so a session must stay where it is
    // between load() and unload().
    struct PluginSession
    {
        /** Empty when all went well, else what failed. */
        std::string load (const char* modulePath)
        {
            // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead
            // of a later call.
            handle = ::dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return ::dlerror();

            const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (::dlsym (handle, "ModuleEntry"));
            moduleExit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit"));
            const auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (::dlsym (handle, "GetPluginFactory"));

            if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (handle))
                return "no VST3 entry points";

            factory = getFactory();
            // The factory must list the component class at index 0 and its controller at index 1.
            PClassInfo componentInfo, controllerInfo;
            factory->getClassInfo (0, &componentInfo);
            factory->getClassInfo (1, &controllerInfo);

            // The chain runs left to right and ends at the first failure: both objects exist
            // before either is initialised, and both are initialised before their connection
            // points are requested.
            if (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &component) != kResultOk
                || factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &controller) != kResultOk
                || component->initialize (&host) != kResultOk || controller->initialize (&host) != kResultOk
                || component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint) != kResultOk
                || controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint) != kResultOk)
                return "the plug-in did not start";

            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
            return {};
        }

        /** Releases everything in a host's order, then unloads the module. */
        void unload()
        {
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }

            // Each point holds its own reference from queryInterface, apart from those released
            // below.
            for (auto* point : { componentPoint, controllerPoint })
                if (point != nullptr)
                    point->release();

            if (controller != nullptr)  { controller->terminate(); controller->release(); }
            if (component != nullptr)   { component->terminate();  component->release(); }
            if (factory != nullptr)     factory->release();
            // ModuleExit is code inside the module, so it runs after the last release and before
            // dlclose.
            if (moduleExit != nullptr)  moduleExit();
            if (handle != nullptr)      ::dlclose (handle);

            *this = {};
        }

        MinimalHost host;
        void* handle = nullptr;
        bool (*moduleExit)() = nullptr;
        IPluginFactory* factory = nullptr;
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
    };
}
