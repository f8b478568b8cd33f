#pragma once

#include <lv2/options/options.h>
#include <cstdint>
#include <vector>

/** The options an LV2 host passes, with each integer typed by its size.

    Hosts write integer options (block lengths, sequence size) in the size
    they keep them in: an atom:Int of 8 bytes (a size_t), or an atom:Long of
    4. The framework's client reads an Int only as 4 bytes and a Long only as
    8, and refuses to instantiate without a block length it can read. Here an
    8-byte Int becomes a Long and a 4-byte Long an Int: the value and its
    bytes stay where the host put them, only the type changes. Everything else
    is passed as it came, up to and including the terminating option.
*/
std::vector<LV2_Options_Option> withIntegersTypedBySize (const LV2_Options_Option* options, LV2_URID intType, LV2_URID longType);

/** The types a numeric option may come in, as mapped by the host; and the
    Bool, which the framework reads as a number too.
*/
struct Lv2NumericTypes
{
    LV2_URID intType, longType, floatType, doubleType, boolType;
};

/** The most samples a host may say it runs at once: the framework keeps a
    buffer of that many for each channel (128 MiB in stereo), sixteen times
    the largest block a host is known to run.
*/
constexpr int64_t maximumUsableBlockLength = int64_t (1) << 24;

/** Whether the maximum block length among the typed options (where the
    framework finds it: the first with its key, before an option without a
    value) is one the plug-in can be prepared for: a number from one sample
    to maximumUsableBlockLength, as an Int or Float of 4 bytes or a Long or
    Double of 8. The framework sizes a buffer by it unchecked, and reads other
    types as numbers too (an atom:Bool as an Int): a negative one corrupts
    memory or throws, a huge one takes all of it. So any other type or size,
    known to the framework or not, is refused, and so is none at all (the
    framework cannot run without one). The types are tried in the framework's
    order (Bool, Int, Long, Float, Double), so that where a host's map gives
    two of them one number the value is judged as the framework reads it.
*/
bool blockLengthIsUsable (const std::vector<LV2_Options_Option>& typed, LV2_URID blockLengthKey, const Lv2NumericTypes& types);
