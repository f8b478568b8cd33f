// The LV2 plug-in's entry points: the framework's descriptor, instantiated
// with the host's options typed as the framework reads them (Lv2Options.h),
// and the framework's editor, given the sizes a host sets within those it
// can draw (EditorGeometry.h). The framework's own entry points are compiled
// under other names for this.
#include "editor/EditorGeometry.h"
#include "plugin/Lv2Options.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>

extern "C" const LV2_Descriptor* kelo_framework_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* kelo_framework_lv2ui_descriptor (uint32_t index);

namespace
{
    const LV2_Descriptor* framework()
    {
        static const auto* descriptor = kelo_framework_lv2_descriptor (0);
        return descriptor;
    }

    template <typename Data>
    const Data* featureData (const LV2_Feature* const* features, const char* uri)
    {
        for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
            if (std::strcmp ((*feature)->URI, uri) == 0)
                return static_cast<const Data*> ((*feature)->data);

        return nullptr;
    }

    LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundle, const LV2_Feature* const* features)
    {
        const auto* map = featureData<LV2_URID_Map> (features, LV2_URID__map);
        const auto* options = featureData<LV2_Options_Option> (features, LV2_OPTIONS__options);

        if (map == nullptr || options == nullptr)
            return framework()->instantiate (descriptor, sampleRate, bundle, features);

        // The same features, with the options feature pointing at the typed
        // copy; both live only for this call, which is all the framework reads.
        const auto mapped = [map] (const char* uri) { return map->map (map->handle, uri); };
        const Lv2NumericTypes types{mapped (LV2_ATOM__Int), mapped (LV2_ATOM__Long), mapped (LV2_ATOM__Float), mapped (LV2_ATOM__Double), mapped (LV2_ATOM__Bool)};
        const auto typed = withIntegersTypedBySize (options, types.intType, types.longType);

        if (! blockLengthIsUsable (typed, mapped (LV2_BUF_SIZE__maxBlockLength), types))
            return nullptr;

        const LV2_Feature typedOptions{LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (typed.data())};
        std::vector<const LV2_Feature*> passed;

        for (auto* const* feature = features; *feature != nullptr; ++feature)
            passed.push_back (std::strcmp ((*feature)->URI, LV2_OPTIONS__options) == 0 ? &typedOptions : *feature);

        passed.push_back (nullptr);
        return framework()->instantiate (descriptor, sampleRate, bundle, passed.data());
    }

    const LV2UI_Descriptor* frameworkEditor()
    {
        static const auto* descriptor = kelo_framework_lv2ui_descriptor (0);
        return descriptor;
    }

    // The framework's resize interface, which a host calls with its window's
    // size, however large: the size goes on within what can be drawn.
    const void* editorExtensionData (const char* uri)
    {
        const auto* data = frameworkEditor()->extension_data (uri);

        if (data == nullptr || std::strcmp (uri, LV2_UI__resize) != 0)
            return data;

        static const auto* frameworks = static_cast<const LV2UI_Resize*> (data);
        static const LV2UI_Resize bounded { nullptr, [] (LV2UI_Feature_Handle editor, int width, int height)
        {
            const auto size = editorWindowSize (width, height);
            return frameworks->ui_resize (editor, size.x, size.y);
        } };

        return &bounded;
    }
} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0 || frameworkEditor() == nullptr)
        return nullptr;

    static const auto descriptor = []
    {
        auto ours = *frameworkEditor();
        ours.extension_data = editorExtensionData;
        return ours;
    }();

    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;

    static const auto descriptor = []
    {
        auto ours = *framework();
        ours.instantiate = instantiate;
        return ours;
    }();

    return &descriptor;
}
