/*
 * Copies the option array entry by entry, end mark included, and swaps the integer type where it
 * disagrees with the size. The value pointers still lead into the host's memory, so the copy must
 * not outlive it.
 */
#include "plugin/Lv2Options.h"

std::vector<LV2_Options_Option> withIntegersTypedBySize (const LV2_Options_Option* options, LV2_URID intType, LV2_URID longType)
{
    std::vector<LV2_Options_Option> typed;

    // The result is then empty, without even an end mark.
    if (options == nullptr)
        return typed;

    for (auto* option = options;; ++option)
    {
        auto copy = *option;

        if (copy.type == intType && copy.size == sizeof (int64_t))
            copy.type = longType;
        else if (copy.type == longType && copy.size == sizeof (int32_t))
            copy.type = intType;

        typed.push_back (copy);

        // The list ends with an option without key and value.
        if (option->key == 0 && option->value == nullptr)
            return typed;
    }
}
