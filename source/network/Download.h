#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include "progress/JobOutcome.h"
#include "progress/JobProgress.h"
#include "progress/StopFlag.h"

/** A source that delivers less than this much in each window of this many
    seconds spent fetching it is given up: a server that trickles a few bytes
    a second, or answers each of many requests with next to nothing, would
    otherwise hold a job for days. The window runs over all of a source's
    requests, and a 206 that carries less than a sixteenth of what was asked
    brings it no bytes.
*/
struct SlowTransferRule
{
    double windowSeconds = 60.0;
    juce::int64 minimumBytesPerWindow = 60 * 1024;   // 1 KiB/s on average
};

/** True when a window of the rule's length has passed with too few bytes. */
bool isTooSlow (const SlowTransferRule& rule, double secondsInWindow, juce::int64 bytesInWindow);

/** A "Content-Range: bytes first-last/total" value; total is -1 for "*". */
struct ContentRange
{
    juce::int64 first = -1, last = -1, total = -1;
    bool isValid() const noexcept  { return first >= 0 && last >= first && (total < 0 || last < total); }
};

ContentRange parseContentRange (const juce::String& headerValue);

/** What one GET answered, once its redirects were followed. */
struct FetchAnswer
{
    bool complete = false;          // the body arrived whole, with a status below 400
    long status = 0;
    ContentRange range;             // for a 206: the part that came
    juce::int64 announcedLength = -1;   // the body's Content-Length, when told
    juce::String entityTag, lastModified;   // its ETag and Last-Modified, when told
    JobFailure failure;             // why it is not complete; none when the body sink refused the bytes
};

/** What is known of a fetch that ended without its whole body. */
struct FetchEnd
{
    bool stopped = false;           // the job was asked to stop
    bool addressRefused = false;    // an address on the way was not accepted, or the connection rule refused it
    bool redirectsExceeded = false;
    bool bodyRefused = false;       // the body sink refused the bytes: the caller knows why
    bool tooSlow = false;           // stalled, or slower than the rule
    long status = 0;                // of the last answer; 0 when none came
    bool outOfMemory = false;       // libcurl had no memory for the transfer
};

/** Why the fetch failed, decided in this order: stopped (cancelled), an
    address refused, too many redirects, a body the sink refused (none: the
    caller's reason), an error status (or a redirect that leads nowhere),
    too slow, no memory, no answer at all (unreachable), else a body cut off.
*/
JobFailure fetchFailure (const FetchEnd&);

/** What a later range request of the same file is asked under (If-Range),
    and must find again: the answer's ETag when it is a strong one that names
    something (not `""`), else its Last-Modified date; empty when it has
    neither.
*/
juce::String rangeValidator (const FetchAnswer& answer);

/** True when a later answer can be a part of the same file as the first: it
    carries the first one's range validator, and every validator it carries
    (ETag, Last-Modified, whichever was asked under) is the first one's.
    False for any answer when the first had no range validator: nothing then
    tells two files apart.
*/
bool isSameFile (const FetchAnswer& first, const FetchAnswer& later);

/** GETs for one source, as "Kelo/<version>": 20 s to connect, up to 5
    redirects, each of which must itself be an accepted address, and every
    connection to an address the connection rule allows (mayConnect). A
    proxy the environment names (chooseProxy) is connected to whatever its
    address; the target it is asked for must pass mayAskProxyFor.
    Characters that may not stand in a URL are percent-encoded first. A
    transfer ends, incomplete, when it stalls for 20 s, is slower than the
    rule, is cut off, when onBody refuses the bytes, or when stop is set.
    Later fetches go to where the first one's redirects led, under the same
    rule, over the same connection where the server keeps it; the slow-transfer
    rule judges them together.
*/
class HttpFetcher
{
public:
    explicit HttpFetcher (const juce::String& address, const StopFlag& stop = neverStop(), SlowTransferRule slowTransfers = {});
    ~HttpFetcher();

    using BodySink = std::function<bool (const char* data, size_t size)>;

    /** The whole resource (lastByte < 0 and firstByte 0, no Range asked), or
        the bytes firstByte to lastByte (or to the end when lastByte < 0),
        asked under If-Range when ifRange is not empty.
    */
    FetchAnswer fetch (juce::int64 firstByte, juce::int64 lastByte, const BodySink& onBody, const juce::String& ifRange = {});

    /** Body bytes received over every fetch. */
    juce::int64 bytesReceived() const noexcept  { return received; }

    /** Adds every body byte, as it arrives, to the progress's download count. */
    void countBytesInto (JobProgress& progress) noexcept;

    struct Transfer;

private:
    std::unique_ptr<Transfer> transfer;
    juce::String current;
    juce::int64 received = 0;

    JUCE_DECLARE_NON_COPYABLE (HttpFetcher)
};
