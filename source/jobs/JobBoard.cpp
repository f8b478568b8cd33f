/*
 * Starts jobs and routes what they report to pages. Entering a job puts it in two places under one
 * number: the table, which says who hears of it, and controls, which holds its cancel switch and
 * answer maker. The job's reply comes back through finished, which clears both and then tells the
 * page. A timer sends progress in between, and keepTicking is called after table changes to start
 * or stop it.
 */
#include "jobs/JobBoard.h"
#include "jobs/RunExport.h"

JobBoard::~JobBoard()
{
    stopTimer();
}

int JobBoard::addPage (Page page)
{
    // Pages of closed editors are forgotten; their jobs' answers are dropped.
    for (auto it = pages.begin(); it != pages.end();)
        it = it->second.isOpen() ? std::next (it) : pages.erase (it);

    // Numbers start at 1, so a job left at page 0 matches no page.
    pages[++lastPage] = std::move (page);
    return lastPage;
}

// Callers pass lastNumber to replyFor straight afterwards, so nothing may enter another job in
// between.
std::shared_ptr<JobControl> JobBoard::enter (JobKind kind, Start start)
{
    RunningJob job;
    job.number = ++lastNumber;
    job.id = start.id;
    job.kind = kind;
    job.page = start.page;
    job.reportsProgress = start.reportsProgress;
    job.startedMs = juce::Time::getMillisecondCounter();

    auto control = std::make_shared<JobControl>();
    controls[job.number] = { control, std::move (start.answerText) };
    table = withJob (std::move (table), std::move (job));
    keepTicking();
    return control;
}

Reply JobBoard::replyFor (juce::uint64 number)
{
    // Holding the board weakly makes a reply that arrives after its destruction do nothing.
    return [weak = std::weak_ptr<JobBoard*> (self), number] (const JobResult& result)
    {
        if (const auto board = weak.lock())
            (*board)->finished (number, result);
    };
}

// Entered in the table before it starts: a job that cannot start answers at once.
void JobBoard::startSave (SaveRequest request, Start start)
{
    auto control = enter (JobKind::save, std::move (start));
    startSaveJob (std::move (request), replyFor (lastNumber), std::move (control));
}

void JobBoard::startExport (ExportJob job, Start start)
{
    auto control = enter (JobKind::audioExport, std::move (start));
    ::startExport (std::move (job), replyFor (lastNumber), std::move (control));
}

void JobBoard::cancel (const juce::String& id)
{
    // The job stays in the table after this; it leaves when its reply reaches finished.
    for (const auto number : jobsNamed (table, id))
        controls[number].control->cancel();
}

std::vector<JobReport> JobBoard::takeOver (int page)
{
    table = takenOverBy (std::move (table), page);
    keepTicking();

    std::vector<JobReport> reports;

    // The numbers come from this same table, so findJob cannot return null here.
    for (const auto number : jobsHeardBy (table, page))
        reports.push_back (reportOf (*findJob (table, number)));

    return reports;
}

void JobBoard::finished (juce::uint64 number, JobResult result)
{
    const auto* job = findJob (table, number);
    const auto controlled = controls.find (number);

    // A second reply for the same number ends here, as the first one removed the job.
    if (job == nullptr || controlled == controls.end())
        return;

    // A job that wrote its file, or failed on its own, answers so even when a cancel came too late.
    if (result.path.isEmpty() && controlled->second.control->wasCancelled())
        result.failure = { FailureReason::cancelled, 0 };

    // The answer and the page are fetched first, because erasing the control and replacing the
    // table invalidate both controlled and job.
    const auto answer = controlled->second.answerText (result);
    const auto page = pages.find (job->page);

    controls.erase (controlled);
    table = withoutJob (std::move (table), number);
    keepTicking();

    // The page is told last, so a call it makes back into the board finds the job already gone.
    if (page != pages.end() && page->second.isOpen())
        page->second.answer (answer);
}

JobReport JobBoard::reportOf (const RunningJob& job) const
{
    // Throws when controls lacks the number; enter and finished keep the table and controls in
    // step.
    return { job.id, job.kind, controls.at (job.number).control->progress.snapshot() };
}

void JobBoard::keepTicking()
{
    // A running timer is left alone, since starting it again would put off its next tick with
    // every new job.
    if (! anyReportsProgress (table))
        stopTimer();
    else if (! isTimerRunning())
        startTimer (progressIntervalMs);
}

void JobBoard::timerCallback()
{
    // A job that starts the timer is passed over at about 400 and 800 ms and first reported at
    // about 1200 ms.
    const auto due = progressDue (table, juce::Time::getMillisecondCounter());

    for (const auto number : due)
    {
        // A page's script may not change the table, but stay safe if it does.
        const auto* job = findJob (table, number);

        if (job == nullptr)
            continue;

        const auto report = reportOf (*job);
        const auto page = pages.find (job->page);

        if (page != pages.end() && page->second.isOpen())
            page->second.progress (report);
    }
}
