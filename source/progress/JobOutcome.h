#pragma once

#include <juce_core/juce_core.h>

/** Why a job, or a request before it, ended without a file: the closed list
    the page is told in a failure's (and a refusal's) "reason". Each step
    that fails hands its reason up by value; the first one decides.
*/
enum class FailureReason
{
    none,
    httpStatus,         // the server answered 400 or above ("status" says which)
    unreachable,        // no answer: the name did not resolve, no connection, no TLS
    addressRefused,     // an address, the first or one a redirect led to, is not accepted or the connection rule refused it
    tooManyRedirects,   // more than the redirects a download follows
    tooSlow,            // the transfer stalled, or brought less than the slow-transfer rule asks
    interrupted,        // the transfer was cut off before its body was whole
    sourceChanged,      // a later range was not a part of the file the first answer began
    notAudio,           // no reader takes the source
    noSource,           // an export names neither a mix, a local file nor an address
    outsideLibrary,     // a local source that is not a regular file inside the library
    tooManySources,     // a mix of more sources than it may have
    tooLarge,           // the file to write does not fit in the room the disk has left
    diskFull,           // the disk ran out while the file (or a scratch copy) was written
    writeFailed,        // the file could not be written, for another reason than room
    superseded,         // a take of the same identifier requested later is the one that stays
    tooManyJobs,        // no thread could be started for the job
    outOfMemory,        // the job ran out of memory
    cancelled,          // the page cancelled the job

    // Refusals of a request, before anything starts.
    malformedJson,      // not JSON text, no object, or not text at all
    unknownType,        // a "type" that is not one of the page's messages
    emptyId             // no "id", where one is needed
};

/** The reason's name on the wire. */
inline const char* reasonName (FailureReason reason) noexcept
{
    switch (reason)
    {
        case FailureReason::none:               return "";
        case FailureReason::httpStatus:         return "http-status";
        case FailureReason::unreachable:        return "unreachable";
        case FailureReason::addressRefused:     return "address-refused";
        case FailureReason::tooManyRedirects:   return "too-many-redirects";
        case FailureReason::tooSlow:            return "too-slow";
        case FailureReason::interrupted:        return "interrupted";
        case FailureReason::sourceChanged:      return "source-changed";
        case FailureReason::notAudio:           return "not-audio";
        case FailureReason::noSource:           return "no-source";
        case FailureReason::outsideLibrary:     return "outside-library";
        case FailureReason::tooManySources:     return "too-many-sources";
        case FailureReason::tooLarge:           return "too-large";
        case FailureReason::diskFull:           return "disk-full";
        case FailureReason::writeFailed:        return "write-failed";
        case FailureReason::superseded:         return "superseded";
        case FailureReason::tooManyJobs:        return "too-many-jobs";
        case FailureReason::outOfMemory:        return "out-of-memory";
        case FailureReason::cancelled:          return "cancelled";
        case FailureReason::malformedJson:      return "malformed-json";
        case FailureReason::unknownType:        return "unknown-type";
        case FailureReason::emptyId:            return "empty-id";
    }

    return "";
}

/** A reason, and the HTTP status that goes with httpStatus. */
struct JobFailure
{
    FailureReason reason = FailureReason::none;
    long status = 0;

    bool isKnown() const noexcept   { return reason != FailureReason::none; }

    bool operator== (const JobFailure& other) const noexcept   { return reason == other.reason && status == other.status; }
    bool operator!= (const JobFailure& other) const noexcept   { return ! operator== (other); }
};

/** The first of two failures that is known. */
inline JobFailure firstKnown (JobFailure first, JobFailure second) noexcept
{
    return first.isKnown() ? first : second;
}

/** How a job ended: the full path of the file it wrote, or empty text and why. */
struct JobResult
{
    juce::String path;
    JobFailure failure;

    static JobResult written (juce::String path)         { return { std::move (path), {} }; }
    static JobResult failed (JobFailure why)              { return { {}, why }; }
    static JobResult failed (FailureReason reason)        { return { {}, { reason, 0 } }; }
};
