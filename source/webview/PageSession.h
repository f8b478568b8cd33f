#pragma once

// What the editor knows of its page: where the page is in its life, and the
// answers it still has to take. Pure: every change is a function from one
// session to the next, and none of them does I/O. The web view and the
// helper report what happened (a document committed, a web process or a
// helper gone, a script's result); the editor feeds it here and hands over
// what handOver chooses.

#include <juce_core/juce_core.h>

#include <deque>
#include <vector>

struct PendingAnswer
{
    /** Where an answer is on its way to the page. A confirmed answer is gone from the session. */
    enum class Delivery
    {
        waiting,    // for a page that speaks
        inFlight,   // handed to the present document, its result not back yet
        declined    // the present document had no listener: waits until it speaks again
    };

    /** The answer's own number: the page keeps the numbers it took and takes
        each once, and its confirmation carries it back.
    */
    uint64_t deliveryNumber = 0;
    juce::String messageJson;
    Delivery delivery = Delivery::waiting;
    size_t bytes = 0;   // the text's, counted once
};

struct PageSession
{
    enum class Stage
    {
        loading,     // no document of ours yet
        committed,   // a document of our origin, which has not spoken yet
        ready,       // it has spoken: answers go to it
        gone         // its web process or helper died, or a document of another origin replaced it
    };

    juce::String origin;   // ours, as window.location.origin reads it: the only one that gets answers
    Stage stage = Stage::loading;
    std::deque<PendingAnswer> answers;   // in the order they came
    uint64_t nextDeliveryNumber = 1;
    bool refusalsAsked = false;   // the present document asked, in its "ui-ready", to be told of refused requests

    /** Beyond this many answers, the oldest is forgotten. */
    static constexpr size_t maximumAnswers = 64;

    /** What may be handed over and not yet answered for, in bytes of the
        answers' text: a quarter of what may wait for the helper, so that
        answers that waited for it together never fill its pipe. An answer
        larger than this goes alone.
    */
    static constexpr size_t maximumBytesInFlight = 32u << 20;
};

/** A new document is in the top frame (of the given origin): the one before
    it is gone, and what was handed to it and not confirmed waits again.
*/
PageSession onCommitted (PageSession, const juce::String& documentOrigin);

/** The page spoke: it runs, and what it declined is offered again. */
PageSession onReady (PageSession);

/** The page said "ui-ready", asking or not to be told of refused requests:
    its latest greeting decides, until its document goes.
*/
PageSession onGreeted (PageSession, bool asksForRefusals);

/** The page's web process or its helper died. */
PageSession onGone (PageSession);

/** A job's answer for the page, numbered in order. */
PageSession onAnswer (PageSession, juce::String messageJson);

/** The page took the answer with this number (a confirmation that may come
    late, after its document was replaced): it is never handed over again.
*/
PageSession onConfirmed (PageSession, uint64_t deliveryNumber);

/** The page ran the answer's script without taking it (no listener, or not
    our document).
*/
PageSession onDeclined (PageSession, uint64_t deliveryNumber);

/** The answers to hand to the page now, in order, marked as in flight: none
    unless the page is ready, and no more than maximumBytesInFlight together
    with those already in flight (one at a time when they are larger).
*/
struct Handover
{
    PageSession session;
    std::vector<uint64_t> deliveryNumbers;
};

Handover handOver (PageSession);

/** The answer with the number, or nullptr. */
const PendingAnswer* findAnswer (const PageSession&, uint64_t deliveryNumber);
