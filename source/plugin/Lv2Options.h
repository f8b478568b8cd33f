#pragma once

#include <lv2/options/options.h>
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
