#pragma once

#include <juce_core/juce_core.h>
#include "progress/JobProgress.h"

#include <vector>

/** The save and export jobs of one plug-in instance that are still running,
    and which page hears of each. Pure: every change is a function from one
    table to the next; the JobBoard runs the jobs and feeds it.

    A job answers the page that started it, as it always has (an editor that
    has closed hears nothing). A page that asks which jobs run takes them
    over: their progress and answers go to it from then on, also when it is
    the page of an editor opened after the one that started them.
*/
enum class JobKind { save, audioExport };

struct RunningJob
{
    juce::uint64 number = 0;        // the board's own, never reused
    juce::String id;                // the page's, as text; several jobs may share one
    JobKind kind = JobKind::save;
    int page = 0;                   // the page that hears of it
    bool reportsProgress = false;
    juce::uint32 startedMs = 0;     // on the millisecond counter
};

struct JobTable
{
    std::vector<RunningJob> jobs;   // in the order they started
};

/** What a page is told of a job: in a listing and in its progress. */
struct JobReport
{
    juce::String id;
    JobKind kind = JobKind::save;
    JobProgress::Snapshot progress {};
};

/** Ids longer than this (in UTF-8) are not repeated to the page several
    times a second: their jobs run and answer, but are neither listed nor
    reported on.
*/
constexpr int maximumReportedIdBytes = 1024;

/** Progress starts once a job has run this long, and comes this often. */
constexpr juce::uint32 firstProgressAfterMs = 1000;
constexpr int progressIntervalMs = 400;

bool isReportable (const RunningJob&);

JobTable withJob (JobTable, RunningJob);
JobTable withoutJob (JobTable, juce::uint64 number);
const RunningJob* findJob (const JobTable&, juce::uint64 number);

/** The numbers of every running job with this id: a cancel stops them all.
    An empty id names none.
*/
std::vector<juce::uint64> jobsNamed (const JobTable&, const juce::String& id);

/** A page asked which jobs run: every reportable job now reports its
    progress and answer to that page.
*/
JobTable takenOverBy (JobTable, int page);

/** The reportable jobs that page hears of, in the order they started. */
std::vector<juce::uint64> jobsHeardBy (const JobTable&, int page);

/** The jobs whose progress is due now: those that report it and have run
    for at least firstProgressAfterMs.
*/
std::vector<juce::uint64> progressDue (const JobTable&, juce::uint32 nowMs);

/** True while some job reports progress: only then does anything need to tick. */
bool anyReportsProgress (const JobTable&);
