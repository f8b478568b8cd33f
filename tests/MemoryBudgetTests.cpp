// The budget that jobs draw memory from: who gets room, who waits, and who
// fails because waiting could never help.
#include <gtest/gtest.h>
#include "plugin/MemoryBudget.h"
#include "support/TemporaryHome.h"

#include <atomic>
#include <future>

TEST (MemoryBudget, DecidesWhoGetsRoomWhoWaitsAndWhoFails)
{
    struct Case { juce::int64 wanted, heldByAsker, reservedByAll; bool anotherRunning, hasTurn; MemoryVerdict verdict; const char* what; };
    const Case cases[] = {
        { 40,  0,  60, true,  false, MemoryVerdict::granted,       "fits exactly" },
        { 41,  0,  60, true,  false, MemoryVerdict::wait,          "others will give back" },
        { 41, 10,  60, false, false, MemoryVerdict::giveWay,       "every other holder waits too" },
        { 41, 10,  60, false, true,  MemoryVerdict::othersGiveWay, "every other holder waits, and this is the job's turn" },
        { 50, 60,  60, false, true,  MemoryVerdict::refused,       "alone, and too large" },
        { 50, 60,  90, true,  false, MemoryVerdict::refused,       "could never fit even alone" },
        { 40, 60,  90, true,  false, MemoryVerdict::wait,          "fits alone, once others are done" },
        { 0,   0, 100, false, false, MemoryVerdict::granted,       "nothing more" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (decideOnMemory (c.wanted, c.heldByAsker, c.reservedByAll, 100, c.anotherRunning, c.hasTurn), c.verdict) << c.what;

    // While the job with the turn waits for room, a newcomer waits behind it.
    EXPECT_EQ (decideOnMemory (10, 0, 50, 100, true, false, true), MemoryVerdict::wait);
    EXPECT_EQ (decideOnMemory (10, 5, 50, 100, true, false, true), MemoryVerdict::granted);
    EXPECT_EQ (decideOnMemory (10, 0, 50, 100, true, true, false), MemoryVerdict::granted);
    EXPECT_EQ (decideOnMemory (200, 0, 50, 100, true, false, true), MemoryVerdict::refused);
}

// Two jobs each hold part of the budget and want more than is left: the first
// waits, the second sees that no one could give back and gives way; its
// memory freed, the first goes on.
TEST (MemoryBudget, JobsThatWouldWaitForEachOtherDoNotDeadlock)
{
    MemoryBudget budget (100);
    MemoryClaim first (budget);
    ASSERT_TRUE (first.growTo (60));

    std::promise<void> secondHolds;
    std::atomic<bool> secondGotMore { true };

    std::thread second ([&]
    {
        MemoryClaim claim (budget);
        claim.growTo (30);
        secondHolds.set_value();

        // Waits for the first thread to be waiting before it asks.
        while (budget.waitingJobs() == 0)
            std::this_thread::yield();

        secondGotMore = claim.growTo (60);
    });

    secondHolds.get_future().wait();
    EXPECT_TRUE (first.growTo (90));   // waits until the second thread has failed and gone
    second.join();

    EXPECT_FALSE (secondGotMore);
    EXPECT_EQ (budget.reserved(), 90);
    EXPECT_EQ (budget.takePeakReserved(), 90);
}

// The same, run as jobs: the one that gave way runs again in its turn, and
// both succeed, though they could never have held their memory together.
TEST (MemoryBudget, AJobThatGaveWayRunsAgainInItsTurnAndSucceeds)
{
    MemoryBudget budget (100);
    std::atomic<int> holding { 0 }, runs { 0 };
    std::atomic<bool> gaveWay { false };

    const auto work = [&]
    {
        ++runs;
        MemoryClaim claim (budget);
        if (! claim.growTo (40))
            return juce::String();

        // On the first run, both hold their 40 before either asks for more.
        ++holding;
        for (int i = 0; holding < 2 && i < 2000; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (claim.growTo (90))
            return juce::String ("done");

        gaveWay = gaveWay || budget.callerGaveWay();
        return juce::String();
    };

    auto first = std::async (std::launch::async, [&] { return budget.runJob (work); });
    auto second = std::async (std::launch::async, [&] { return budget.runJob (work); });

    EXPECT_EQ (first.get(), "done");
    EXPECT_EQ (second.get(), "done");
    EXPECT_LE (runs.load(), 4) << "a job ran more than twice";
    EXPECT_TRUE (gaveWay) << "the job that failed did not know it had given way";
    EXPECT_EQ (budget.reserved(), 0);
}

TEST (MemoryBudget, AClaimGivesBackWhatItHoldsWhenItGoes)
{
    MemoryBudget budget (100);
    {
        MemoryClaim claim (budget);
        EXPECT_TRUE (claim.growTo (70));
        claim.shrinkTo (20);
        EXPECT_EQ (budget.reserved(), 20);

        MemoryClaim moved (std::move (claim));
        EXPECT_FALSE (moved.growTo (101));
        EXPECT_EQ (moved.bytes(), 20);
    }
    EXPECT_EQ (budget.reserved(), 0);
}

// A process in a memory cgroup, or with an address-space limit, gets a budget
// from what it may really use rather than from the machine's memory.
TEST (MemoryBudget, FollowsTheLimitsAProcessReallyHas)
{
    constexpr juce::int64 gib = (juce::int64) 1 << 30;
    EXPECT_EQ (budgetForLimits (24 * gib, 0, 0), 12 * gib);
    EXPECT_EQ (budgetForLimits (24 * gib, 5 * gib, 0), 5 * gib / 2);
    EXPECT_EQ (budgetForLimits (24 * gib, 5 * gib, 3 * gib), 3 * gib / 2);
    EXPECT_EQ (budgetForLimits (24 * gib, 0, 100 << 20), (juce::int64) 256 << 20);
    EXPECT_EQ (budgetForLimits (0, 4 * gib, 0), 2 * gib);

    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelo-cgroups-", {}, false);
    const auto write = [&root] (const char* path, const char* text) { writeTextFile (root.getChildFile (path), text); };
    write ("user.slice/app.scope/memory.max", "5368709120\n");
    write ("user.slice/memory.max", "max\n");
    write ("memory/docker/abc/memory.limit_in_bytes", "2147483648\n");
    write ("memory/docker/memory.limit_in_bytes", "9223372036854771712\n");
    write ("memory/memory.limit_in_bytes", "9223372036854771712\n");
    write ("unified/svc/memory.max", "1073741824\n");

    struct CgroupCase { const char* procSelfCgroup; juce::int64 limit; const char* what; };
    const CgroupCase cases[] = {
        { "0::/user.slice/app.scope\n",                    5 * gib, "v2, the group's own limit" },
        { "0::/user.slice\n",                              0,       "v2, max" },
        { "4:memory:/docker/abc\n0::/\n",                  2 * gib, "v1 memory controller" },
        { "4:cpu,memory:/docker/abc\n",                    2 * gib, "v1 with joined controllers" },
        { "4:memory:/elsewhere\n",                         0,       "v1, a container seeing only its own top, unlimited" },
        { "0::/svc\n",                                     gib,     "v2 beside v1, under unified" },
        { "",                                              0,       "no cgroups" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cgroupMemoryLimit (c.procSelfCgroup, root), c.limit) << c.what;

    root.deleteRecursively();
}
