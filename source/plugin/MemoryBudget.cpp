/*
 * Shares a fixed number of bytes among job threads and breaks the deadlock of jobs that hold
 * memory while waiting for more. MemoryClaim calls reserve and release; reserve asks
 * decideOnMemory whether to grant, wait, refuse or give way. A job that gave way and came back
 * empty is run a second time by runJob, in a turn that one job has at a time. One mutex guards the
 * holders, the turn and the totals, and the condition "released" wakes the waiting jobs. The
 * default limit is derived from physical memory, cgroup and address-space limits.
 */
#include "plugin/MemoryBudget.h"
#include "plugin/RunningJobs.h"

#include <sys/resource.h>

MemoryVerdict decideOnMemory (juce::int64 wanted, juce::int64 heldByAsker, juce::int64 reservedByAll,
                              juce::int64 limit, bool anotherHolderIsRunning, bool askerHasTurn,
                              bool anotherHasTheTurnAndWaits)
{
    // A job holding nothing stays back while the job in its turn waits, so that freed memory
    // reaches that one first. A request above the limit goes on, to be refused below.
    if (anotherHasTheTurnAndWaits && ! askerHasTurn && heldByAsker == 0 && wanted > 0 && wanted <= limit)
        return MemoryVerdict::wait;

    if (reservedByAll + wanted <= limit)
        return MemoryVerdict::granted;

    // Waiting cannot help when the asker alone would exceed the limit: holding 60 of 100 and
    // wanting 50 more is refused at once.
    if (heldByAsker + wanted > limit)
        return MemoryVerdict::refused;

    // A holder that is not waiting can still finish and give memory back.
    if (anotherHolderIsRunning)
        return MemoryVerdict::wait;

    // All other holders of memory are waiting, so somebody must yield. With a limit of 100, A and
    // B holding 50 each and A waiting for 10, B asking for 10 gives way, and A can go on once B
    // has released its 50.
    return askerHasTurn ? MemoryVerdict::othersGiveWay : MemoryVerdict::giveWay;
}

MemoryBudget::MemoryBudget (juce::int64 limitInBytes)  : limitBytes (limitInBytes) {}

namespace
{
    // The lower of two limits, where 0 stands for none.
    juce::int64 lowerLimit (juce::int64 a, juce::int64 b)
    {
        if (a <= 0) return juce::jmax ((juce::int64) 0, b);
        if (b <= 0) return a;
        return juce::jmin (a, b);
    }

    // A limit file's value; 0 for "max", for the huge values that mean
    // none, and for anything unreadable.
    juce::int64 limitIn (const juce::File& file)
    {
        const auto text = file.loadFileAsString().trim();

        // At most 18 digits fit a 64-bit integer, so the conversion below cannot overflow.
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 18)
            return 0;

        const auto value = text.getLargeIntValue();
        return value >= ((juce::int64) 1 << 60) ? 0 : value;
    }

    // The lowest limit of the group at path and of its parents, under a
    // hierarchy's mount; where the path is not under the mount (a container
    // sees only its own group), the mount's top.
    juce::int64 lowestLimitAlong (const juce::File& mount, juce::String path, const char* fileName)
    {
        juce::int64 lowest = 0;
        const auto take = [&lowest] (juce::int64 limit) { lowest = lowerLimit (lowest, limit); };

        if (! mount.isDirectory())
            return 0;

        // A parent's limit binds its children too, so the path loses its last part each round:
        // "/a/b" reads a/b, then a, and the mount's top follows after the loop.
        for (path = path.trimCharactersAtEnd ("/"); path.isNotEmpty(); path = path.upToLastOccurrenceOf ("/", false, false))
        {
            // getChildFile would take a path with a leading slash as absolute and leave the mount.
            const auto group = mount.getChildFile (path.trimCharactersAtStart ("/"));
            if (group.isDirectory())
                take (limitIn (group.getChildFile (fileName)));
        }

        take (limitIn (mount.getChildFile (fileName)));
        return lowest;
    }
}

juce::int64 budgetForLimits (juce::int64 physicalBytes, juce::int64 cgroupLimit, juce::int64 addressSpaceLimit)
{
    const auto usable = lowerLimit (physicalBytes, lowerLimit (cgroupLimit, addressSpaceLimit));
    // Half of what is usable, but at least 256 MiB: 16 GiB of memory under a 4 GiB cgroup gives 2
    // GiB, while 300 MiB, or no known limit at all, gives 256 MiB.
    return juce::jmax ((juce::int64) 256 << 20, usable / 2);
}

juce::int64 cgroupMemoryLimit (const juce::String& procSelfCgroup, const juce::File& cgroupRoot)
{
    juce::int64 lowest = 0;
    const auto take = [&lowest] (juce::int64 limit) { lowest = lowerLimit (lowest, limit); };

    juce::StringArray lines;
    lines.addLines (procSelfCgroup);

    for (const auto& line : lines)
    {
        // A line reads "number:controllers:path": "5:cpu,memory:/a" yields "cpu,memory" and "/a".
        // The path is all that follows the second colon, so it may hold colons itself.
        const auto controllers = line.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (":", false, false);
        const auto path = line.fromFirstOccurrenceOf (":", false, false).fromFirstOccurrenceOf (":", false, false);

        // This is the version 2 hierarchy, mounted at the root or, beside version 1, under
        // "unified". A mount that does not exist yields 0, which take ignores.
        if (line.startsWith ("0::"))
        {
            take (lowestLimitAlong (cgroupRoot, path, "memory.max"));
            take (lowestLimitAlong (cgroupRoot.getChildFile ("unified"), path, "memory.max"));
        }
        else if (juce::StringArray::fromTokens (controllers, ",", {}).contains ("memory"))
        {
            take (lowestLimitAlong (cgroupRoot.getChildFile ("memory"), path, "memory.limit_in_bytes"));
        }
    }

    return lowest;
}

juce::int64 MemoryBudget::shareOfPhysicalMemory()
{
    const auto physical = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes() << 20;
    const auto cgroup = cgroupMemoryLimit (juce::File ("/proc/self/cgroup").loadFileAsString(), juce::File ("/sys/fs/cgroup"));

    rlimit addressSpace {};
    // The cap keeps a huge unsigned limit from turning negative in the cast; 0 stands for no
    // limit.
    const auto addressLimit = ::getrlimit (RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY
                                  ? (juce::int64) juce::jmin ((rlim_t) std::numeric_limits<juce::int64>::max(), addressSpace.rlim_cur)
                                  : (juce::int64) 0;

    return budgetForLimits (physical, cgroup, addressLimit);
}

bool MemoryBudget::reserve (std::thread::id holder, juce::int64 extra)
{
    std::unique_lock<std::mutex> guard (lock);
    // Adds an entry for a first-time asker. The reference is kept across the waits below, which is
    // why release does not erase an entry that is waiting.
    auto& asker = holders[holder];

    for (;;)
    {
        // The order matters: a stop request comes first, and a job told to give way does so even
        // if its request would fit by now.
        const auto verdict = RunningJobs::shouldStop() ? MemoryVerdict::refused
                           : asker.mustGiveWay         ? MemoryVerdict::giveWay
                           : decideOnMemory (extra, asker.bytes, reservedBytes, limitBytes,
                                             anotherHolderIsRunning (holder), turn == holder,
                                             turn.has_value() && turn != holder && holders.count (*turn) != 0 && holders.at (*turn).waiting);

        if (verdict == MemoryVerdict::granted)
        {
            asker.bytes += extra;
            reservedBytes += extra;
            peakBytes = juce::jmax (peakBytes, reservedBytes);
            return true;
        }

        if (verdict == MemoryVerdict::refused || verdict == MemoryVerdict::giveWay)
        {
            // Giving way is recorded and a refusal is not, since runJob repeats just the failures
            // that a turn can cure.
            if (verdict == MemoryVerdict::giveWay)
                gaveWay.insert (holder);

            // Cleared so that the second run is not turned away by the old order; an entry without
            // bytes has no further use.
            asker.mustGiveWay = false;
            if (asker.bytes == 0)
                holders.erase (holder);
            return false;
        }

        if (verdict == MemoryVerdict::othersGiveWay)
        {
            // Each waiting job will now fail its reservation, so that its work ends and its memory
            // comes back to the job in its turn.
            for (auto& [id, other] : holders)
                other.mustGiveWay = other.mustGiveWay || (id != holder && other.waiting);

            released.notify_all();
        }

        // Woken by memory given back; the timeout only notices a stop request.
        asker.waiting = true;
        released.wait_for (guard, std::chrono::milliseconds (100));
        asker.waiting = false;
    }
}

void MemoryBudget::release (std::thread::id holder, juce::int64 bytes)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = holders.find (holder);

        if (found == holders.end())
            return;

        // Capped at what the holder has, so neither its count nor the total drops below zero.
        const auto given = juce::jmin (bytes, found->second.bytes);
        found->second.bytes -= given;
        reservedBytes -= given;

        if (found->second.bytes == 0 && ! found->second.waiting)
            holders.erase (found);
    }

    released.notify_all();
}

// The work may run twice, so it must be able to start afresh after failing. The record of giving
// way is kept by thread id, so the reservations must be made under the id of the thread that runs
// it.
juce::String MemoryBudget::runJob (const std::function<juce::String()>& work)
{
    const auto job = std::this_thread::get_id();
    auto result = work();

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The erase comes first so that the mark goes even when the job succeeded after giving
        // way; a mark left behind would make a later failure on this thread run twice.
        if (gaveWay.erase (job) == 0 || result.isNotEmpty())
            return result;
    }

    if (! waitForTurn (job))
        return {};

    // In its turn a job never gives way: it ends, or fails because it could never fit.
    const juce::ScopeGuard turnEnds { [this, job] { endTurn (job); } };
    return work();
}

bool MemoryBudget::callerGaveWay() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return gaveWay.count (std::this_thread::get_id()) > 0;
}

bool MemoryBudget::waitForTurn (std::thread::id job)
{
    std::unique_lock<std::mutex> guard (lock);

    // endTurn wakes this loop; the timeout is there to notice a stop request.
    while (turn.has_value())
    {
        if (RunningJobs::shouldStop())
            return false;

        released.wait_for (guard, std::chrono::milliseconds (100));
    }

    turn = job;
    return true;
}

void MemoryBudget::endTurn (std::thread::id job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        turn.reset();
        gaveWay.erase (job);
    }

    released.notify_all();
}

// Reads the holders without locking, so the caller must hold the lock. Holders with no bytes do
// not count, having nothing to give back.
bool MemoryBudget::anotherHolderIsRunning (std::thread::id asker) const
{
    for (const auto& [id, holder] : holders)
        if (id != asker && holder.bytes > 0 && ! holder.waiting)
            return true;

    return false;
}

void MemoryBudget::setLimit (juce::int64 limitInBytes)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        limitBytes = limitInBytes;
    }

    // A raised limit may let waiting jobs fit. A lowered one takes nothing from the holders; it
    // counts from the next decision on.
    released.notify_all();
}

juce::int64 MemoryBudget::limit() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return limitBytes;
}

juce::int64 MemoryBudget::reserved() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return reservedBytes;
}

int MemoryBudget::waitingJobs() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) std::count_if (holders.begin(), holders.end(), [] (const auto& h) { return h.second.waiting; });
}

juce::int64 MemoryBudget::takePeakReserved()
{
    const std::lock_guard<std::mutex> guard (lock);
    // The new peak starts at what is still reserved, not at 0, as that memory is in use in the
    // next period too.
    return std::exchange (peakBytes, reservedBytes);
}

MemoryBudget& jobMemory()
{
    static MemoryBudget budget (MemoryBudget::shareOfPhysicalMemory());
    return budget;
}

// The bytes move to the new claim and the old one is left with 0, so they cannot be given back
// twice.
MemoryClaim::MemoryClaim (MemoryClaim&& other) noexcept
    : budget (other.budget), holder (other.holder), held (std::exchange (other.held, 0))
{
}

MemoryClaim& MemoryClaim::operator= (MemoryClaim&& other) noexcept
{
    if (this != &other)
    {
        // Its own bytes must go back before budget and holder are overwritten, or they would be
        // released to the wrong place.
        shrinkTo (0);
        budget = other.budget;
        holder = other.holder;
        held = std::exchange (other.held, 0);
    }

    return *this;
}

// Reserves just the difference, so growing from 60 to 100 asks for 40. It may block in reserve,
// and on failure the claim keeps what it had.
bool MemoryClaim::growTo (juce::int64 total)
{
    if (total <= held)
        return true;

    if (! budget->reserve (holder, total - held))
        return false;

    held = total;
    return true;
}

void MemoryClaim::shrinkTo (juce::int64 total)
{
    if (total >= held)
        return;

    // Released under the holder that reserved the bytes, whichever thread shrinks the claim.
    budget->release (holder, held - total);
    held = juce::jmax ((juce::int64) 0, total);
}
