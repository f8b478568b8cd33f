/*
 * Keeps the queue of answers for the page and decides which may go next. Each step takes the
 * session by value and returns the changed one, so a caller that drops the result loses the step.
 * An answer enters through onAnswer, is marked in flight by handOver once the stage is ready, and
 * leaves through onConfirmed. onDeclined parks it until onReady, while onCommitted and onGone set
 * what is left back to waiting.
 */
#include "webview/PageSession.h"

#include <algorithm>

namespace
{
    // The document those were handed to is gone: whatever it did not
    // confirm waits for the next one.
    PageSession withNothingHandedOver (PageSession session)
    {
        for (auto& answer : session.answers)
            answer.delivery = PendingAnswer::Delivery::waiting;

        return session;
    }

    PendingAnswer* find (PageSession& session, uint64_t deliveryNumber)
    {
        for (auto& answer : session.answers)
            if (answer.deliveryNumber == deliveryNumber)
                return &answer;

        return nullptr;
    }
}

PageSession onCommitted (PageSession session, const juce::String& documentOrigin)
{
    session = withNothingHandedOver (std::move (session));
    session.stage = documentOrigin == session.origin ? PageSession::Stage::committed : PageSession::Stage::gone;
    session.refusalsAsked = false;
    return session;
}

PageSession onReady (PageSession session)
{
    // Only a document of ours can speak to us: whatever we saw before, it runs.
    session.stage = PageSession::Stage::ready;

    // Answers in flight stay as they are: their result is still due, and resetting them would hand
    // them over twice.
    for (auto& answer : session.answers)
        if (answer.delivery == PendingAnswer::Delivery::declined)
            answer.delivery = PendingAnswer::Delivery::waiting;

    return session;
}

PageSession onGreeted (PageSession session, bool asksForRefusals)
{
    session.refusalsAsked = asksForRefusals;
    return session;
}

PageSession onGone (PageSession session)
{
    session = withNothingHandedOver (std::move (session));
    session.stage = PageSession::Stage::gone;
    session.refusalsAsked = false;
    return session;
}

PageSession onAnswer (PageSession session, juce::String messageJson)
{
    // Measured before the text is moved into the queue; handOver sums this figure instead of
    // counting again.
    const auto bytes = messageJson.getNumBytesAsUTF8();
    session.answers.push_back ({ session.nextDeliveryNumber++, std::move (messageJson), PendingAnswer::Delivery::waiting, bytes });

    // The oldest goes whatever its delivery state, so a result that comes later for it finds no
    // match and changes nothing.
    while (session.answers.size() > PageSession::maximumAnswers)
        session.answers.pop_front();

    return session;
}

PageSession onConfirmed (PageSession session, uint64_t deliveryNumber)
{
    auto& answers = session.answers;
    answers.erase (std::remove_if (answers.begin(), answers.end(),
                                   [deliveryNumber] (const PendingAnswer& a) { return a.deliveryNumber == deliveryNumber; }),
                   answers.end());
    return session;
}

PageSession onDeclined (PageSession session, uint64_t deliveryNumber)
{
    // A result for a document that is gone changes nothing: the answer
    // already waits for the next one.
    if (auto* answer = find (session, deliveryNumber); answer != nullptr && answer->delivery == PendingAnswer::Delivery::inFlight)
        answer->delivery = PendingAnswer::Delivery::declined;

    return session;
}

Handover handOver (PageSession session)
{
    Handover result;

    if (session.stage == PageSession::Stage::ready)
    {
        size_t bytesInFlight = 0;
        for (const auto& answer : session.answers)
            if (answer.delivery == PendingAnswer::Delivery::inFlight)
                bytesInFlight += answer.bytes;

        for (auto& answer : session.answers)
        {
            // Declined answers are passed over without holding back the waiting ones behind them.
            if (answer.delivery != PendingAnswer::Delivery::waiting)
                continue;

            // In order: a large answer is not overtaken by the small ones after it.
            if (bytesInFlight > 0 && bytesInFlight + answer.bytes > PageSession::maximumBytesInFlight)
                break;

            // With nothing in flight and 20, 20 and 5 MiB waiting, the first goes, the second
            // would make 40 of 32 and ends the loop, and the 5 waits behind it. A lone 40 MiB
            // answer passes because the sum is still 0.
            answer.delivery = PendingAnswer::Delivery::inFlight;
            bytesInFlight += answer.bytes;
            result.deliveryNumbers.push_back (answer.deliveryNumber);
        }
    }

    result.session = std::move (session);
    return result;
}

// The pointer leads into the given session's queue, so it must not outlive that session or the
// answer's removal.
const PendingAnswer* findAnswer (const PageSession& session, uint64_t deliveryNumber)
{
    for (const auto& answer : session.answers)
        if (answer.deliveryNumber == deliveryNumber)
            return &answer;

    return nullptr;
}
