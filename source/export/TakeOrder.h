#pragma once

#include <juce_core/juce_core.h>

/** Exports to one take identifier may run at once and end in any order; the
    take that stays is the one requested last. Every request gets a number in
    the order it arrives; a finished take is put in place only when no take
    requested after it already is.
*/
namespace TakeOrder
{
    /** The next request number; called on the message thread as requests arrive. */
    juce::uint64 nextRequestNumber();

    /** Runs place (which moves the finished take under its name) unless a
        take requested later already stands at that path. False when
        superseded or when place fails.
    */
    bool placeIfLatest (const juce::File& take, juce::uint64 requestNumber, const std::function<bool()>& place);
}
