// Page text through the naming rules: legal names, take identifiers, the
// numbered library and drag-copy names, and the accepted-address rule.
#include "network/AcceptedAddress.h"
#include "library/LibraryNames.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    const auto legal = makeLegalName (text);
    if (legal.length() > 128 || legal.containsAnyOf ("\"/\\:*?<>|"))
        __builtin_trap();

    const auto take = sanitiseTakeId (text);
    if (! take.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-"))
        __builtin_trap();

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto name = numberedLibraryName (legal, ".wav", attempt);
        const auto copy = numberedDragCopyName (legal, ".wav", attempt);
        if (name.containsChar ('/') || copy.containsChar ('/'))
            __builtin_trap();
    }

    isAcceptedAddress (text);
    return 0;
}
