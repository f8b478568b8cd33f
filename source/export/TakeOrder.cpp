/*
 * Hands out request numbers from an atomic counter and, under one lock, remembers for each take
 * path the number last placed there, so a slow older export cannot replace a newer take.
 */
#include "export/TakeOrder.h"

#include <atomic>
#include <map>
#include <mutex>

namespace
{
    std::atomic<juce::uint64> lastRequestNumber { 0 };
    std::mutex placing;
    std::map<juce::String, juce::uint64> standing;   // take path -> request number of the take there
}

juce::uint64 TakeOrder::nextRequestNumber()
{
    return ++lastRequestNumber;
}

bool TakeOrder::placeIfLatest (const juce::File& take, juce::uint64 requestNumber, const std::function<bool()>& place)
{
    const std::lock_guard<std::mutex> guard (placing);
    auto& current = standing[take.getFullPathName()];

    // With 5 standing, request 4 is refused without running place; a failed place leaves 5
    // standing.
    if (requestNumber < current || ! place())
        return false;

    current = requestNumber;
    return true;
}
