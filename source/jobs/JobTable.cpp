/*
 * Holds the rules for which jobs a page hears of, as functions without state of their own. Changes
 * take a table by value and return the new one, so a caller moves its table in and assigns the
 * result back. Queries return job numbers in table order, which stay usable after the table
 * changes.
 */
#include "jobs/JobTable.h"

#include <algorithm>

bool isReportable (const RunningJob& job)
{
    // Counts bytes, not characters; an id of exactly 1024 bytes still passes.
    return job.id.getNumBytesAsUTF8() <= (size_t) maximumReportedIdBytes;
}

JobTable withJob (JobTable table, RunningJob job)
{
    table.jobs.push_back (std::move (job));
    return table;
}

JobTable withoutJob (JobTable table, juce::uint64 number)
{
    auto& jobs = table.jobs;
    jobs.erase (std::remove_if (jobs.begin(), jobs.end(), [number] (const RunningJob& j) { return j.number == number; }), jobs.end());
    return table;
}

// The pointer goes into the table's vector and holds until that table is changed or replaced; null
// means no such job.
const RunningJob* findJob (const JobTable& table, juce::uint64 number)
{
    const auto found = std::find_if (table.jobs.begin(), table.jobs.end(), [number] (const RunningJob& j) { return j.number == number; });
    return found != table.jobs.end() ? &*found : nullptr;
}

std::vector<juce::uint64> jobsNamed (const JobTable& table, const juce::String& id)
{
    std::vector<juce::uint64> numbers;

    if (id.isNotEmpty())
        for (const auto& job : table.jobs)
            if (job.id == id)
                numbers.push_back (job.number);

    return numbers;
}

JobTable takenOverBy (JobTable table, int page)
{
    for (auto& job : table.jobs)
    {
        // A job with an overlong id keeps its old page, so its answer still goes there.
        if (isReportable (job))
        {
            job.page = page;
            job.reportsProgress = true;
        }
    }

    return table;
}

std::vector<juce::uint64> jobsHeardBy (const JobTable& table, int page)
{
    std::vector<juce::uint64> numbers;

    for (const auto& job : table.jobs)
        if (job.page == page && isReportable (job))
            numbers.push_back (job.number);

    return numbers;
}

std::vector<juce::uint64> progressDue (const JobTable& table, juce::uint32 nowMs)
{
    std::vector<juce::uint64> numbers;

    // Unsigned subtraction survives the counter's wrap: started at 4294967000 and now at 1000, the
    // job has run 296 + 1000 = 1296 ms and is due.
    for (const auto& job : table.jobs)
        if (job.reportsProgress && isReportable (job) && nowMs - job.startedMs >= firstProgressAfterMs)
            numbers.push_back (job.number);

    return numbers;
}

bool anyReportsProgress (const JobTable& table)
{
    // Leaves out the age of a job, so the timer already runs during a job's first second.
    return std::any_of (table.jobs.begin(), table.jobs.end(), [] (const RunningJob& j) { return j.reportsProgress && isReportable (j); });
}
