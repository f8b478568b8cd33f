#pragma once

#include "support/Lv2UridMap.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

/** What a host that runs Kelo in this process can spend on it: a minute, and
    an address space of this many bytes. Past either the process ends, as a
    host would; for the child a test makes to play the host.
*/
inline void limitThisHost (rlim_t addressSpace)
{
    ::alarm (60);
    const rlimit memory { addressSpace, addressSpace };
    ::setrlimit (RLIMIT_AS, &memory);
}

/** A small LV2 host of the tests' own: it loads the module, makes an
    instance with a block length of 512, and shows the instance's editor in a
    window of its own with the features hosts give an X11 editor (the map,
    instance access, the parent window, the resize feature and options).
    Each size the editor asks its host for is recorded; the host keeps its
    window as it is.
*/
struct Lv2TestHost
{
    explicit Lv2TestHost (const char* modulePath)
    {
        module = ::dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return;

        const auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor"));
        const auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (::dlsym (module, "lv2ui_descriptor"));
        plugin = pluginEntry != nullptr ? pluginEntry (0) : nullptr;
        ui = uiEntry != nullptr ? uiEntry (0) : nullptr;
        if (plugin == nullptr || ui == nullptr)
            return;

        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (blockLength), map (LV2_ATOM__Int), &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &bounded, nullptr };
        instance = plugin->instantiate (plugin, 48000.0, "/nowhere/", features);
    }

    ~Lv2TestHost()
    {
        closeEditor();
        if (instance != nullptr)
            plugin->cleanup (instance);
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
        if (module != nullptr)
            ::dlclose (module);
    }

    /** Opens the editor with these options (their end included) in a new
        window on the display; false when the host or the editor could not be made.
    */
    bool openEditor (const LV2_Options_Option* options)
    {
        if (instance == nullptr || (display == nullptr && (display = XOpenDisplay (nullptr)) == nullptr))
            return false;

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1100, 700, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);

        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, instance };
        const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
        const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
        const LV2_Feature* features[] = { &mapFeature, &instanceAccess, &parent, &resizeFeature, &optionsFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        editor = ui->instantiate (ui, plugin->URI, "/nowhere/", [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                                  nullptr, &widget, features);
        idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
        return editor != nullptr && idle != nullptr;
    }

    /** Sets options of the open editor, as a host does when its scale changes. */
    void setEditorOptions (const LV2_Options_Option* options)
    {
        if (const auto* interface = static_cast<const LV2_Options_Interface*> (ui->extension_data (LV2_OPTIONS__interface)))
            interface->set (editor, options);
    }

    /** The host's loop: the editor's idle calls, for this long. */
    void runFor (std::chrono::milliseconds duration)
    {
        for (auto end = std::chrono::steady_clock::now() + duration; std::chrono::steady_clock::now() < end;)
        {
            idle->idle (editor);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    void closeEditor()
    {
        if (editor != nullptr)
            ui->cleanup (std::exchange (editor, nullptr));
    }

    Lv2UridMap map;
    LV2_Feature mapFeature { LV2_URID__map, &map.feature };
    const int32_t blockLength = 512;
    void* module = nullptr;
    const LV2_Descriptor* plugin = nullptr;
    const LV2UI_Descriptor* ui = nullptr;
    LV2_Handle instance = nullptr;
    Display* display = nullptr;
    Window window = 0;
    LV2UI_Handle editor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;

    /** Every size the editor asked for, in order; each also written at once
        as a "width height" line to sizesOut, when it is open, so that a host
        that dies has told them.
    */
    std::vector<std::pair<int, int>> askedSizes;
    int sizesOut = -1;

    LV2UI_Resize resize { this, [] (LV2UI_Feature_Handle handle, int width, int height)
                          {
                              auto& host = *static_cast<Lv2TestHost*> (handle);
                              host.askedSizes.emplace_back (width, height);
                              if (host.sizesOut >= 0)
                              {
                                  const auto line = std::to_string (width) + " " + std::to_string (height) + "\n";
                                  [[maybe_unused]] const auto written = ::write (host.sizesOut, line.data(), line.size());
                              }
                              return 0;
                          } };
};
