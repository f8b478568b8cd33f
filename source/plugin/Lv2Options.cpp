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

bool blockLengthIsUsable (const std::vector<LV2_Options_Option>& typed, LV2_URID blockLengthKey, const Lv2NumericTypes& types)
{
    // Compared in the type it came in: a NaN is within no range.
    const auto usable = [] (auto length) { return length >= 1 && length <= maximumUsableBlockLength; };

    for (const auto& option : typed)
    {
        if (option.value == nullptr)
            return false;

        if (option.key != blockLengthKey)
            continue;

        // In the framework's order, so that where a host's map gives two
        // types one number the value is judged as the framework reads it.
        if (option.type == types.boolType && option.size == sizeof (int32_t))
            return false;
        if (option.type == types.intType && option.size == sizeof (int32_t))
            return usable (*static_cast<const int32_t*> (option.value));
        if (option.type == types.longType && option.size == sizeof (int64_t))
            return usable (*static_cast<const int64_t*> (option.value));
        if (option.type == types.floatType && option.size == sizeof (float))
            return usable (*static_cast<const float*> (option.value));
        if (option.type == types.doubleType && option.size == sizeof (double))
            return usable (*static_cast<const double*> (option.value));

        return false;
    }

    return false;
}
