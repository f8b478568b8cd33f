#pragma once

#include <juce_events/juce_events.h>
#include "export/ExportJob.h"
#include "jobs/JobTable.h"
#include "jobs/RunningJobs.h"
#include "jobs/SaveJob.h"

#include <map>
#include <memory>

/** The jobs one plug-in instance runs, on the message thread: starts them,
    stops one when its page cancels it, tells a page which run, and hands
    each job's progress and answer to the page that hears of it (JobTable
    decides which). It ticks only while a job that reports progress runs.
*/
class JobBoard  : private juce::Timer
{
public:
    JobBoard() = default;
    ~JobBoard() override;

    /** Where a page hears of jobs; each call drops what it is given when the
        page's editor is gone.
    */
    struct Page
    {
        std::function<bool()> isOpen;
        std::function<void (const JobReport&)> progress;
        std::function<void (const juce::String& answerJson)> answer;
    };

    /** Registers a page; the number names it to the board from then on. */
    int addPage (Page);

    /** The final answer's JSON text, for the file the job wrote, or why it
        wrote none (cancelled when the page had cancelled it).
    */
    using AnswerText = std::function<juce::String (const JobResult& result)>;

    struct Start
    {
        juce::String id;
        bool reportsProgress = false;
        int page = 0;
        AnswerText answerText;
    };

    void startSave (SaveRequest, Start);
    void startExport (ExportJob, Start);

    /** Stops every running job with this id at its next block or network
        read; each answers as it ends. An unknown id does nothing.
    */
    void cancel (const juce::String& id);

    /** The jobs that run, and from now on their progress and answers go to this page. */
    std::vector<JobReport> takeOver (int page);

    int runningCount() const noexcept   { return (int) table.jobs.size(); }

private:
    struct Controlled
    {
        std::shared_ptr<JobControl> control;
        AnswerText answerText;
    };

    std::shared_ptr<JobControl> enter (JobKind, Start);
    Reply replyFor (juce::uint64 number);
    void finished (juce::uint64 number, JobResult result);
    JobReport reportOf (const RunningJob&) const;
    void keepTicking();
    void timerCallback() override;

    JobTable table;
    std::map<juce::uint64, Controlled> controls;
    std::map<int, Page> pages;
    juce::uint64 lastNumber = 0;
    int lastPage = 0;

    // Answers posted by jobs find the board only while it exists.
    std::shared_ptr<JobBoard*> self = std::make_shared<JobBoard*> (this);

    JUCE_DECLARE_NON_COPYABLE (JobBoard)
};
