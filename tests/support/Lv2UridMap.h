#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

/** A host's URID map, as the LV2 feature a plug-in is given: each URI gets
    the next number the first time it is asked for.
*/
struct Lv2UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<Lv2UridMap*> (handle)->uris;
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    LV2_URID operator() (const char* uri) { return map (this, uri); }

    std::vector<std::string> uris;
    LV2_URID_Map feature { this, map };
};
