#pragma once

#include <juce_core/juce_core.h>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

/** What a job asking for more memory is told. */
enum class MemoryVerdict
{
    granted,        // there is room now
    wait,           // another job holding memory is still running and will give some back
    othersGiveWay,  // every other holder waits too, and this job has the turn: they give way
    giveWay,        // every other holder waits too: this job lets go of all it holds and runs again in its turn
    refused         // it could never fit, even alone
};

/** Decides on a request for more bytes, from what is reserved in all and by
    the asking job. Jobs that each hold memory and wait for more would wait
    for ever; one job at a time has the turn, and the others give way to it.
    While the job that has the turn waits for room, a newcomer (holding
    nothing) waits behind it rather than take the room it waits for.
*/
MemoryVerdict decideOnMemory (juce::int64 wanted, juce::int64 heldByAsker, juce::int64 reservedByAll,
                              juce::int64 limit, bool anotherHolderIsRunning, bool askerHasTurn,
                              bool anotherHasTheTurnAndWaits = false);

/** The memory that save and export jobs hold together for downloaded bodies
    and decoded audio, so that many large jobs at once cannot take more than
    a share of the machine. Each job (one thread) counts what its buffers
    hold; a job that wants more than is left waits for others to give some
    back, and fails only when it could never fit, even alone.
*/
class MemoryBudget
{
public:
    explicit MemoryBudget (juce::int64 limitInBytes);

    /** budgetForLimits for this process: its machine's physical memory, its
        memory cgroup's limit and its address-space limit.
    */
    static juce::int64 shareOfPhysicalMemory();

    /** Waits until a job (its thread) may hold extra bytes more; false when
        it never may, or when the plug-in is going away.
    */
    bool reserve (std::thread::id holder, juce::int64 extra);
    void release (std::thread::id holder, juce::int64 bytes);

    /** Runs a job's work on the calling thread, which returns a path or
        nothing when it failed. Work that failed because it gave way to
        another job runs once more, when it is this job's turn.
    */
    juce::String runJob (const std::function<juce::String()>& work);

    /** True once the calling job has let go of its memory for another: its
        work should end rather than go on without what it failed to hold.
    */
    bool callerGaveWay() const;

    void setLimit (juce::int64 limitInBytes);
    juce::int64 limit() const;
    juce::int64 reserved() const;

    /** How many jobs are waiting for room now. */
    int waitingJobs() const;

    /** The most that was reserved at once since the last call. */
    juce::int64 takePeakReserved();

private:
    struct Holder
    {
        juce::int64 bytes = 0;
        bool waiting = false;
        bool mustGiveWay = false;
    };

    bool anotherHolderIsRunning (std::thread::id asker) const;
    bool waitForTurn (std::thread::id job);
    void endTurn (std::thread::id job);

    mutable std::mutex lock;
    std::condition_variable released;
    std::map<std::thread::id, Holder> holders;
    std::set<std::thread::id> gaveWay;
    std::optional<std::thread::id> turn;
    juce::int64 limitBytes = 0, reservedBytes = 0, peakBytes = 0;
};

/** Half of the memory the process may really use (the physical memory, the
    memory cgroup's limit or the address-space limit, whichever is lowest; 0
    for a limit that is not set), and never less than 256 MiB.
*/
juce::int64 budgetForLimits (juce::int64 physicalBytes, juce::int64 cgroupLimit, juce::int64 addressSpaceLimit);

/** The lowest memory limit of the cgroup a process is in and of its parents,
    from the text of /proc/self/cgroup and the root of the cgroup file
    systems: cgroup v2 ("0::<path>", <root>/<path>/memory.max, or
    <root>/unified/...) and v1 (the "memory" controller's line,
    <root>/memory/<path>/memory.limit_in_bytes). A container that sees only
    its own group finds it at the mount's top. 0 when there is no limit.
*/
juce::int64 cgroupMemoryLimit (const juce::String& procSelfCgroup, const juce::File& cgroupRoot);

/** The budget every job draws on. */
MemoryBudget& jobMemory();

/** The bytes one buffer of a job holds in the job's budget; given back when
    the claim goes, or as the buffer shrinks.
*/
class MemoryClaim
{
public:
    MemoryClaim() noexcept  : budget (&jobMemory()) {}
    explicit MemoryClaim (MemoryBudget& budgetToDrawOn) noexcept  : budget (&budgetToDrawOn) {}
    ~MemoryClaim()  { shrinkTo (0); }

    MemoryClaim (MemoryClaim&& other) noexcept;
    MemoryClaim& operator= (MemoryClaim&& other) noexcept;
    MemoryClaim (const MemoryClaim&) = delete;
    MemoryClaim& operator= (const MemoryClaim&) = delete;

    /** Holds total bytes, waiting for room when that is more than now.
        False, and nothing more held, when the budget refuses.
    */
    bool growTo (juce::int64 total);
    void shrinkTo (juce::int64 total);

    juce::int64 bytes() const noexcept  { return held; }

private:
    MemoryBudget* budget;
    std::thread::id holder = std::this_thread::get_id();
    juce::int64 held = 0;
};
