#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

/** How far one job has come, written by the threads of the job and read by
    the message thread without a lock. Each stage counts in its own unit:
    download in body bytes, render and write in frames (or bytes, for a body
    kept as it came). A total below zero is not known.
*/
struct JobProgress
{
    enum class Stage { download, render, write };

    std::atomic<int> stage { (int) Stage::download };
    std::atomic<juce::int64> done[3] {};
    std::atomic<juce::int64> total[3] { { -1 }, { -1 }, { -1 } };

    /** Moves on to a stage that counts up to total (below zero: not known). */
    void enter (Stage s, juce::int64 stageTotal) noexcept
    {
        total[(int) s].store (stageTotal, std::memory_order_relaxed);
        stage.store ((int) s, std::memory_order_relaxed);
    }

    void add (Stage s, juce::int64 count) noexcept        { done[(int) s].fetch_add (count, std::memory_order_relaxed); }
    void setTotal (Stage s, juce::int64 count) noexcept   { total[(int) s].store (count, std::memory_order_relaxed); }

    /** The size of the source, told by the first answer that tells it; a job
        that reads several sources leaves it unknown (see leaveSourceSizeUnknown).
    */
    void sourceSizeIs (juce::int64 bytes) noexcept
    {
        auto unknown = juce::int64 (-1);
        total[(int) Stage::download].compare_exchange_strong (unknown, bytes, std::memory_order_relaxed);
    }

    /** Forgets a size an answer told, when the source is fetched again whole:
        the answer then read tells its own (the file may have changed). A size
        left unknown for several sources stays so.
    */
    void forgetSourceSize (juce::int64 told) noexcept
    {
        total[(int) Stage::download].compare_exchange_strong (told, -1, std::memory_order_relaxed);
    }

    void leaveSourceSizeUnknown() noexcept   { total[(int) Stage::download].store (-2, std::memory_order_relaxed); }

    struct Snapshot
    {
        Stage stage;
        juce::int64 done, total;
    };

    Snapshot snapshot() const noexcept
    {
        const auto s = stage.load (std::memory_order_relaxed);
        return { (Stage) s, done[s].load (std::memory_order_relaxed), juce::jmax (juce::int64 (-1), total[s].load (std::memory_order_relaxed)) };
    }
};

/** Where steps run outside a job count: nobody reads it. */
inline JobProgress& uncountedProgress()
{
    static JobProgress nobody;
    return nobody;
}
